#include "data-source/linux/kallsyms_modules_tracker.hpp"

#include <gtest/gtest.h>

namespace corvane::ds::lnx {
namespace {

TEST(kallsyms_modules_tracker, opens_lowers_and_raises_ranges_per_module)
{
    kallsyms_modules_tracker_t tracker;
    tracker.add("", 0x2000, 'T');
    tracker.add("m", 0x9000, 't');
    tracker.add("", 0x1000, 'W');  // below: lowers, keeps the letter
    tracker.add("", 0x3000, 'd');  // above: raises, takes the letter
    tracker.add("", 0x2500, 'B');  // inside: nothing
    tracker.add("", 0x10, 'A');    // absolute: nothing
    tracker.add("n", 0x10, 'a');   // absolute: no range at all

    const kallsyms_modules_tracker_t::ranges_t expected = {
        {"", {0x1000, 0x3000, 'd'}},
        {"m", {0x9000, 0x9000, 't'}},
    };
    EXPECT_EQ(tracker.ranges(), expected);
}

}
}
