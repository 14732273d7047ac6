/*
 * Checks how make_kernel_ranges turns the first and last symbol addresses of a module's range into
 * a start, a module name and a length. A table of symbol ranges goes through ranges_of, and the
 * result is compared entry by entry with the expected ranges.
 */
#include "zqcformat/pass_two/kernel_range.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::zqcformat::db {
namespace {

using ranges_t = ds::lnx::kallsyms_modules_tracker_t::ranges_t;

std::vector<kernel_range_t> ranges_of(const ranges_t& modules)
{
    const auto set = make_kernel_ranges(modules);
    return {set.begin(), set.end()};
}

// A text range is stretched past its last symbol by the gap to the next range, up to 16 KiB: a gap
// of 10,000 is taken whole, one of 100,000 is cut to 16,384. The last text range has no neighbour
// and gets the full 16,384.
TEST(kernel_range, a_text_range_grows_to_its_neighbour_or_by_16_kib)
{
    struct case_t {
        const char* name;
        ranges_t modules;
        std::vector<kernel_range_t> ranges;
    };
    const std::vector<case_t> cases{
        {"next range 10,000 above the last symbol",
         {{"", {0x1000, 0x5000, 'T'}}, {"mod", {0x5000 + 10'000, 0x9000, 't'}}},
         {{0x1000, "", 0x4000 + 10'000}, {0x5000 + 10'000, "mod", 0x9000 - 0x5000 - 10'000 + 16'384}}},
        {"next range 100,000 above the last symbol",
         {{"", {0x1000, 0x5000, 'T'}}, {"mod", {0x5000 + 100'000, 0x5000 + 100'000, 'd'}}},
         {{0x1000, "", 0x4000 + 16'384}}},
        // The next range starts below the symbol's end: the gap wraps and the full tail is taken.
        {"overlapping neighbour",
         {{"", {0x1000, 0x9000, 'T'}}, {"mod", {0x2000, 0x3000, 'D'}}},
         {{0x1000, "", 0x8000 + 16'384}, {0x2000, "mod", 0x1000}}},
        {"data range keeps its symbols' extent", {{"mod", {0x1000, 0x1800, 'd'}}}, {{0x1000, "mod", 0x800}}},
        {"single data symbol is no range", {{"mod", {0x1000, 0x1000, 'D'}}}, {}},
        {"single text symbol covers its code", {{"mod", {0x1000, 0x1000, 't'}}}, {{0x1000, "mod", 16'384}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ranges_of(c.modules), c.ranges) << c.name;
    }
}

}
}
