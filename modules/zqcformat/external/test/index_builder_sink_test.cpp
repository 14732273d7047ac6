/*
 * Checks that what a pass-one sink is told ends up in the index builder behind it. The times 50,
 * 20 and 70 all belong to the first message, which therefore spans 20 to 70, while the second
 * starts at the cut, offset 10.
 */
#include "zqcformat/external/pass_one_sink.hpp"

#include <gtest/gtest.h>

namespace corvane::zqcformat::external {
namespace {

constexpr state::timestamp_tuple_t raw(std::uint64_t value)
{
    return {state::clock_source_t::perf_clockid, value};
}

TEST(index_builder_sink, reports_bounds_cuts_and_untimed_output_into_the_builder)
{
    state::external_frame_intermediate_index_builder_t builder;
    index_builder_sink_t sink(builder);
    sink.extend(raw(50));
    sink.extend(raw(20));
    sink.add_cut(10, raw(70));
    sink.set_untimed_output();
    const auto cuts = builder.finish(16);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].earliest, raw(20));
    EXPECT_EQ(cuts[0].latest, raw(70));
    EXPECT_EQ(cuts[0].length, 10u);
    EXPECT_EQ(cuts[1].start, 10u);
    EXPECT_TRUE(cuts[1].has_warning) << "the untimed output belongs to the message after the cut";
}

}
}
