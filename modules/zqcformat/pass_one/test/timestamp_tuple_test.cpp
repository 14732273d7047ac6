/*
 * Checks the ordering of timestamp tuples and the two types that widen to cover timestamps. The
 * bounds build on the tuple order: they compare whole tuples, so unset tuples and mixed clocks
 * behave there as in the plain comparison. The range holds bare unsigned numbers and knows no
 * clock.
 */
#include "zqcformat/pass_one/timestamp_bounds.hpp"
#include "zqcformat/pass_one/timestamp_range.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane::zqcformat::state {
namespace {

constexpr timestamp_tuple_t unset{};
constexpr std::uint64_t bit63 = std::uint64_t{1} << 63;

timestamp_tuple_t perf(std::uint64_t v) { return {clock_source_t::perf_clock, v}; }
timestamp_tuple_t delta(std::uint64_t v) { return {clock_source_t::monotonic_delta, v}; }

TEST(timestamp_tuple, orders_unset_first_and_values_by_their_clock)
{
    struct case_t {
        timestamp_tuple_t left;
        timestamp_tuple_t right;
        bool less;
    };
    // 2^63 is the lowest number when read as signed 64-bit, so it comes before 1 as a delta but
    // after 1 on the perf clock, where values compare unsigned.
    const case_t cases[] = {
        {unset, perf(0), true},
        {perf(0), unset, false},
        {unset, unset, false},
        // An unset tuple is unset whatever its value.
        {{clock_source_t::none, 5}, unset, false},
        {perf(1), perf(2), true},
        {perf(2), perf(1), false},
        {perf(2), perf(2), false},
        // Signed under monotonic_delta only.
        {delta(bit63), delta(1), true},
        {delta(1), delta(bit63), false},
        {perf(bit63), perf(1), false},
        {perf(1), perf(bit63), true},
        {{clock_source_t::perf_clockid, bit63}, {clock_source_t::perf_clockid, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left < c.right, c.less) << int(c.left.clock_source) << ":" << c.left.timestamp << " < "
                                            << int(c.right.clock_source) << ":" << c.right.timestamp;
    }
}

TEST(timestamp_tuple, refuses_to_compare_set_tuples_of_different_clocks)
{
    try {
        (void)(perf(1) < delta(2));
        FAIL() << "compared";
    }
    catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "cannot compare timestamp_tuple_t with different clock sources");
    }
    EXPECT_THROW((void)(timestamp_tuple_t{clock_source_t::daemon_perf_clock, 1} < perf(1)), std::invalid_argument);
    // An unset side settles the order before the clocks are compared, so the differing clocks do
    // not throw here.
    EXPECT_NO_THROW((void)(unset < delta(2)));
}

TEST(timestamp_range, widens_by_values_and_by_non_empty_ranges)
{
    timestamp_range_t range;
    EXPECT_TRUE(range.empty());
    range.extend(7);
    range.extend(3);
    // A signed comparison would take this as the new minimum instead of the maximum.
    range.extend(bit63);
    EXPECT_EQ(range.min, 3u);
    EXPECT_EQ(range.max, bit63);

    timestamp_range_t other;
    other.extend(1);
    range.extend(other);
    EXPECT_EQ(range.min, 1u);
    EXPECT_EQ(range.max, bit63);

    try {
        // An empty range is refused rather than ignored, so a caller has to test for empty()
        // before merging.
        range.extend(timestamp_range_t{});
        FAIL() << "extended by an empty range";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "is_bounds_valid(from_bounds)");
    }
}

TEST(timestamp_bounds, takes_the_first_tuple_then_widens_by_the_tuple_order)
{
    timestamp_bounds_t bounds;
    bounds.extend(perf(10));
    EXPECT_TRUE(bounds.valid);
    EXPECT_EQ(bounds.earliest, perf(10));
    EXPECT_EQ(bounds.latest, perf(10));
    bounds.extend(perf(4));
    bounds.extend(perf(12));
    EXPECT_EQ(bounds.earliest, perf(4));
    EXPECT_EQ(bounds.latest, perf(12));
    // An unset tuple becomes the earliest and leaves the latest.
    bounds.extend(unset);
    EXPECT_EQ(bounds.earliest, unset);
    EXPECT_EQ(bounds.latest, perf(12));
    // The earliest is unset by now and would compare with a delta; it is the latest, still
    // perf(12), whose clock clashes.
    EXPECT_THROW(bounds.extend(delta(1)), std::invalid_argument);

    // The valid flag, not a set clock, marks the first tuple as taken: delta(3) then moves the
    // latest only, and the unset earliest stays.
    timestamp_bounds_t first_unset;
    first_unset.extend(unset);
    EXPECT_TRUE(first_unset.valid);
    first_unset.extend(delta(3));
    EXPECT_EQ(first_unset.earliest, unset);
    EXPECT_EQ(first_unset.latest, delta(3));
}

}
}
