/*
 * Checks which clock a timestamp tracker files a value under and how a capture summary changes
 * that. The table test gives each case a fresh tracker, an optional set_summary, one observe and
 * then a look at the ranges of four clocks. Shorter tests cover the extremes kept over several
 * values, the single summary a tracker accepts and the assertion failures, matched by their text.
 */
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/pass_one/frame_index.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::zqcformat::state {
namespace {

// The smallest unsigned value that turns negative when read as a signed 64-bit number, one past
// the largest delta that can be kept.
constexpr std::uint64_t bit63 = std::uint64_t{1} << 63;

struct summary_t {
    std::uint64_t monotonic_time;
    bool nosync;
};

TEST(timestamp_tracker, observes_each_clock_and_converts_after_the_summary)
{
    struct case_t {
        const char* name;
        std::optional<summary_t> summary;
        clock_source_t clock;
        std::uint64_t value;
        timestamp_tuple_t expected;
        // The range that takes the value, none when nothing is recorded.
        clock_source_t recorded_in;
        // Held apart from the input value because a converted value is stored converted. Ignored
        // when recorded_in is none, as the check loop never asks for that clock.
        std::uint64_t recorded;
    };
    using enum clock_source_t;
    // Conversion subtracts the summary's monotonic time: 1500 - 1000 gives a delta of 500. Daemon
    // time needs nosync for this, while a clockid value converts with nosync false too. A value
    // below the start, such as 999, yields an unset tuple and leaves all four ranges empty.
    const case_t cases[] = {
        {"none", std::nullopt, none, 5, {}, none, 0},
        {"perf clock", std::nullopt, perf_clock, 5, {perf_clock, 5}, perf_clock, 5},
        {"perf clock after summary", summary_t{1000, true}, perf_clock, 5, {perf_clock, 5}, perf_clock, 5},
        {"daemon time", std::nullopt, daemon_perf_clock, 1500, {daemon_perf_clock, 1500}, daemon_perf_clock, 1500},
        {"daemon time, synced", summary_t{1000, false}, daemon_perf_clock, 1500, {daemon_perf_clock, 1500},
         daemon_perf_clock, 1500},
        {"daemon time, nosync", summary_t{1000, true}, daemon_perf_clock, 1500, {monotonic_delta, 500},
         monotonic_delta, 500},
        {"daemon time, nosync, before start", summary_t{1000, true}, daemon_perf_clock, 999, {}, none, 0},
        {"delta", std::nullopt, monotonic_delta, 7, {monotonic_delta, 7}, monotonic_delta, 7},
        {"negative delta", std::nullopt, monotonic_delta, bit63, {}, none, 0},
        {"clockid before summary", std::nullopt, perf_clockid, 700, {perf_clockid, 700}, perf_clockid, 700},
        {"clockid after summary", summary_t{1000, false}, perf_clockid, 1700, {monotonic_delta, 700},
         monotonic_delta, 700},
        {"clockid at the start", summary_t{1000, false}, perf_clockid, 1000, {monotonic_delta, 0}, monotonic_delta,
         0},
        {"clockid before the start", summary_t{1000, false}, perf_clockid, 999, {}, none, 0},
        // A delta beyond the signed range would be a negative delta, which pass one never keeps.
        {"clockid beyond signed deltas", summary_t{1000, false}, perf_clockid, bit63 + 1000, {}, none, 0},
    };
    for (const auto& c : cases) {
        frame_index_t index;
        timestamp_tracker_t tracker(index, 0);
        if (c.summary) {
            tracker.set_summary(c.summary->monotonic_time, std::nullopt, c.summary->nosync);
        }
        EXPECT_EQ(tracker.observe(c.clock, c.value), c.expected) << c.name;
        // Asking for all four clocks also proves that a converted value is missing from the range
        // of the clock it came in with: clockid 1700 shows up as 700 under monotonic_delta only.
        for (const auto clock : {perf_clock, daemon_perf_clock, monotonic_delta, perf_clockid}) {
            timestamp_range_t expected;
            if (clock == c.recorded_in) {
                expected.extend(c.recorded);
            }
            EXPECT_EQ(tracker.range(clock), expected) << c.name << ", range of clock " << int(clock);
        }
    }
}

TEST(timestamp_tracker, keeps_the_extremes_of_each_clock_and_skips_negative_proc_times)
{
    frame_index_t index;
    timestamp_tracker_t tracker(index, 3);
    EXPECT_EQ(tracker.vm_uid(), 3u);
    EXPECT_EQ(&tracker.frame_index(), &index);
    for (const std::uint64_t v : {50u, 20u, 90u}) {
        tracker.observe(clock_source_t::perf_clock, v);
    }
    tracker.extend_monotonic_delta(8);
    // Read as unsigned, -4 would be close to 2^64 and take over the maximum; skipping it leaves 2
    // to 8.
    tracker.extend_monotonic_delta(-4);
    tracker.extend_monotonic_delta(2);
    EXPECT_EQ(tracker.range(clock_source_t::perf_clock), (timestamp_range_t{20, 90}));
    EXPECT_EQ(tracker.range(clock_source_t::monotonic_delta), (timestamp_range_t{2, 8}));
}

TEST(timestamp_tracker, takes_one_summary_and_nosync_switches_the_sync_thread_off)
{
    frame_index_t index;
    timestamp_tracker_t tracker(index, 0);
    tracker.set_summary(1000, 42, false);
    // Asserts rather than expects, so that the test stops before the dereferences below when there
    // is no summary.
    ASSERT_TRUE(tracker.summary_data());
    EXPECT_EQ(tracker.summary_data()->monotonic_time, 1000u);
    EXPECT_EQ(tracker.summary_data()->clock_monotonic_start, 42u);
    EXPECT_FALSE(tracker.modern_sync_tracker().disabled());
    try {
        tracker.set_summary(1, std::nullopt, true);
        FAIL() << "second summary accepted";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "!summary_data");
    }

    // A new tracker is needed because the first has already taken its one summary.
    timestamp_tracker_t nosync(index, 0);
    nosync.set_summary(1000, std::nullopt, true);
    EXPECT_TRUE(nosync.modern_sync_tracker().disabled());
}

TEST(timestamp_tracker, rejects_an_unknown_clock)
{
    frame_index_t index;
    timestamp_tracker_t tracker(index, 0);
    try {
        // A value outside the known clocks must throw, unlike none, for which observe returns an
        // unset tuple.
        tracker.observe(static_cast<clock_source_t>(5), 1);
        FAIL() << "observed";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "unexpected clock_source_t");
    }
}

}
}
