#include "zqcformat/pass_one/kallsyms_tracker.hpp"

#include <gtest/gtest.h>

namespace corvane::zqcformat::state {
namespace {

TEST(kallsyms_tracker, ignores_every_line_until_the_parser_is_set)
{
    kallsyms_tracker_t tracker;
    tracker.parse("ffff800010000000 T _text\n");
    EXPECT_TRUE(tracker.symbols().empty());

    tracker.set_parser(ds::lnx::kallsyms_parser_t(ds::lnx::kallsyms_line_pattern));
    tracker.parse("ffff800010000000 T _text\nffff800008a00000 t mod_init\t[my_mod]\n");
    tracker.parse("ffff800010000000 T _text");
    ASSERT_EQ(tracker.symbols().size(), 3u);
    EXPECT_EQ(tracker.symbols()[1], (analysis::db::kernel_symbol_t {"my_mod", "mod_init", 0xffff800008a00000, 't'}));
    EXPECT_EQ(tracker.symbols()[2], tracker.symbols()[0]);
    EXPECT_EQ(tracker.modules().ranges().size(), 2u);
}

}
}
