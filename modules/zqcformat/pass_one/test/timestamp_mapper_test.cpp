/*
 * Checks how the clocks seen in pass one are brought onto one capture time that starts at zero
 * with the earliest recorded time. A test fills a timestamp_tracker_t through pass_one_clocks_t
 * with a summary, observed times and sync data, and make_timestamp_mapper then derives the perf
 * clock base, the earliest time, the duration and the conversion of timer counts. Times that fall
 * before the start map to before_start instead of wrapping around. The summary is required, but it
 * may come after other observations, since the mapper is built from the tracker's final contents.
 */
#include "zqcformat/pass_one/timestamp_mapper.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace corvane::zqcformat::state {
namespace {

constexpr std::uint64_t second = 1'000'000'000;
constexpr std::uint64_t monotonic_time = 100 * second;
constexpr auto before_start = delta_timestamp_t::before_start;

/// A machine's clock bookkeeping after pass one.
class pass_one_clocks_t {
public:
    // Passes no separate monotonic start to the tracker. The last test, which needs one, calls
    // set_summary itself.
    pass_one_clocks_t& summary(std::uint64_t start = monotonic_time, bool nosync = false)
    {
        tracker_.set_summary(start, std::nullopt, nosync);
        return *this;
    }

    pass_one_clocks_t& observe(clock_source_t clock, std::uint64_t value)
    {
        tracker_.observe(clock, value);
        return *this;
    }

    timestamp_tracker_t& tracker() { return tracker_; }

    // Builds a new mapper from the tracker's current contents on each call, so what is observed
    // later does not reach a mapper already taken.
    timestamp_mapper_t mapper() const { return make_timestamp_mapper(tracker_); }

private:
    // Has to be declared before tracker_, which is constructed with it.
    frame_index_t index_;
    timestamp_tracker_t tracker_{index_, 0};
};

delta_timestamp_t at(std::int64_t ns) { return static_cast<delta_timestamp_t>(ns); }

TEST(timestamp_mapper, needs_the_summary_frame)
{
    pass_one_clocks_t clocks;
    // A time is observed, so what fails below is the missing summary and not an empty tracker.
    clocks.observe(clock_source_t::perf_clock, 5);
    try {
        (void)clocks.mapper();
        FAIL() << "built without a summary";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::no_summary_frame));
    }
}

TEST(timestamp_mapper, maps_the_earliest_recorded_time_to_zero)
{
    pass_one_clocks_t clocks;
    // The later value comes first, so the earliest time has to be a minimum: 5 becomes zero and
    // the duration is 9 - 5 = 4.
    clocks.summary().observe(clock_source_t::monotonic_delta, 9).observe(clock_source_t::monotonic_delta, 5);
    const auto mapper = clocks.mapper();
    EXPECT_EQ(mapper.earliest_monotonic_delta, 5);
    EXPECT_EQ(mapper.vm_duration, 4);
    EXPECT_EQ(mapper.map(clock_source_t::monotonic_delta, 4), before_start);
    EXPECT_EQ(mapper.map(clock_source_t::monotonic_delta, 5), at(0));
    EXPECT_EQ(mapper.map(clock_source_t::monotonic_delta, 9), at(4));
    EXPECT_EQ(mapper.map(clock_source_t::none, 9), before_start);
    // A perf_clockid time is absolute. The summary's start is taken off first, leaving 9, and then
    // the earliest time 5, leaving 4.
    EXPECT_EQ(mapper.map(clock_source_t::perf_clockid, monotonic_time + 9), at(4));
    EXPECT_EQ(mapper.map(clock_source_t::perf_clockid, monotonic_time + 4), before_start);
    // 3 is below the summary's start. An unsigned subtraction would wrap to a huge time here.
    EXPECT_EQ(mapper.map(clock_source_t::perf_clockid, 3), before_start);
    EXPECT_EQ(mapper.map({clock_source_t::monotonic_delta, 7}), at(2));

    // Without observed times both the earliest time and the duration are 0, and the mapper can
    // still be built.
    pass_one_clocks_t empty;
    const auto no_times = empty.summary().mapper();
    EXPECT_EQ(no_times.earliest_monotonic_delta, 0);
    EXPECT_EQ(no_times.vm_duration, 0);
    EXPECT_FALSE(no_times.spe_timestamp_mapper);
}

TEST(timestamp_mapper, takes_the_perf_clock_as_monotonic_within_one_second_of_the_start)
{
    struct case_t {
        std::uint64_t p;
        bool monotonic;
    };
    // The limit of one second is inclusive on both sides: exactly one second away still counts as
    // monotonic, one nanosecond more does not.
    const case_t cases[] = {
        {monotonic_time, true},
        {monotonic_time + second, true},
        {monotonic_time - second, true},
        {monotonic_time + second + 1, false},
        {monotonic_time - second - 1, false},
        {3, false},
    };
    for (const auto& c : cases) {
        pass_one_clocks_t clocks;
        clocks.summary().observe(clock_source_t::perf_clock, c.p).observe(clock_source_t::perf_clock, c.p + 50);
        const auto mapper = clocks.mapper();
        EXPECT_EQ(mapper.perf_clock_base, c.p);
        EXPECT_EQ(mapper.perf_clock_is_monotonic, c.monotonic) << c.p;
        // A monotonic perf clock counts from the summary's start, another one from its own earliest time.
        const std::uint64_t base = c.monotonic ? monotonic_time : c.p;
        // Times before the base count as 0. For a clock one second early both observed times lie
        // before the start, so the duration is 0 and the later time maps to before_start. For 3
        // the base is 3 itself, so the duration is 50 and the later time maps to 50.
        const auto since = [base](std::uint64_t x) { return static_cast<std::int64_t>(x > base ? x - base : 0); };
        EXPECT_EQ(mapper.earliest_monotonic_delta, since(c.p)) << c.p;
        EXPECT_EQ(mapper.vm_duration, since(c.p + 50) - since(c.p)) << c.p;
        const auto expected = c.p + 50 < base ? before_start : at(since(c.p + 50) - since(c.p));
        EXPECT_EQ(mapper.map(clock_source_t::perf_clock, c.p + 50), expected) << c.p;
    }
}

TEST(timestamp_mapper, chooses_the_perf_clock_base)
{
    constexpr std::uint64_t perf_min = 5000 * second;
    constexpr std::uint64_t daemon_min = 4000 * second;
    struct case_t {
        const char* name;
        bool sync_thread;
        bool nosync;
        bool daemon_times;
        std::uint64_t expected;
    };
    // The base comes from the first source that is present: the sync thread, then the earliest of
    // the perf and daemon times, here 4000 s against 5000 s. With nosync the sync thread and the
    // daemon times are both left out.
    const case_t cases[] = {
        {"the sync thread's offset", true, false, true, 2000 * second},
        {"the earliest perf-domain time", false, false, true, daemon_min},
        {"the earliest perf time", false, false, false, perf_min},
        {"nosync: the earliest perf-clock time", false, true, true, perf_min},
        {"nosync ignores the sync thread", true, true, true, perf_min},
    };
    for (const auto& c : cases) {
        pass_one_clocks_t clocks;
        if (c.sync_thread) {
            auto& sync = clocks.tracker().modern_sync_tracker();
            // The number in the name is an offset in microseconds: 5000 stands for the 5,000,000
            // ns by which this time exceeds 2000 s. The second name gives the same base with 6000.
            sync.observe_comm(7, "qvz-5000-", 2000 * second + 5'000'000);
            sync.observe_comm(7, "qvz-6000-", 2000 * second + 6'000'000);
            ASSERT_EQ(sync.sync_tid(), 7);
        }
        // nosync is set after the sync thread was seen, and that thread has to be ignored all the
        // same.
        clocks.summary(monotonic_time, c.nosync).observe(clock_source_t::perf_clock, perf_min);
        if (c.daemon_times) {
            clocks.observe(clock_source_t::daemon_perf_clock, daemon_min);
        }
        EXPECT_EQ(clocks.mapper().perf_clock_base, c.expected) << c.name;
    }

    pass_one_clocks_t plain_sync;
    // This name marks a sync thread but carries no offset, so the base falls back to the earliest
    // perf time.
    plain_sync.tracker().modern_sync_tracker().observe_comm(4, "pellux-sync-0", 1);
    plain_sync.summary().observe(clock_source_t::perf_clock, perf_min);
    EXPECT_EQ(plain_sync.mapper().perf_clock_base, perf_min) << "a sync thread without offset";

    pass_one_clocks_t nothing;
    EXPECT_EQ(nothing.summary().mapper().perf_clock_base, 0u);
}

TEST(timestamp_mapper, spans_every_clock_in_capture_time)
{
    constexpr std::uint64_t p = 7000 * second;
    pass_one_clocks_t clocks;
    auto& sync = clocks.tracker().modern_sync_tracker();
    // 1000 microseconds taken off p + 1,000,000 ns put the base at p, and the second name agrees.
    sync.observe_comm(7, "qvz-1000-", p + 1'000'000);
    sync.observe_comm(7, "qvz-2000-", p + 2'000'000);
    // A perf_clockid time before the summary keeps its clock.
    clocks.observe(clock_source_t::perf_clockid, monotonic_time + 30);
    clocks.summary()
        .observe(clock_source_t::perf_clock, p + 40)
        .observe(clock_source_t::daemon_perf_clock, p + 200)
        .observe(clock_source_t::monotonic_delta, 100)
        // Before the base: counts as capture time 0.
        .observe(clock_source_t::perf_clock, p - 5);
    const auto mapper = clocks.mapper();
    EXPECT_EQ(mapper.perf_clock_base, p);
    EXPECT_FALSE(mapper.perf_clock_is_monotonic);
    // In capture time the observed values are 30, 40, 200, 100 and 0, the last one for the perf
    // time before the base. The span therefore runs from 0 to 200.
    EXPECT_EQ(mapper.earliest_monotonic_delta, 0);
    EXPECT_EQ(mapper.vm_duration, 200);
    EXPECT_EQ(mapper.map(clock_source_t::perf_clock, p + 40), at(40));
    // The same time that counted as 0 for the span is still before the start when it is mapped.
    EXPECT_EQ(mapper.map(clock_source_t::perf_clock, p - 5), before_start);
    EXPECT_EQ(mapper.map(clock_source_t::daemon_perf_clock, p + 200), at(200));
    EXPECT_EQ(mapper.map(clock_source_t::perf_clockid, monotonic_time + 30), at(30));

    pass_one_clocks_t nosync;
    // The perf clock starts at 5 s, far from the summary's 100 s, so it is not monotonic itself.
    // The daemon time below is nevertheless counted from the summary's start.
    nosync.summary(monotonic_time, true).observe(clock_source_t::perf_clock, 5 * second);
    const auto nosync_mapper = nosync.mapper();
    EXPECT_EQ(nosync_mapper.map(clock_source_t::daemon_perf_clock, monotonic_time + 7), at(7))
        << "daemon times of nosync captures are monotonic";
}

TEST(timestamp_mapper, keeps_the_time_frame_non_negative_for_times_beyond_the_signed_range)
{
    pass_one_clocks_t clocks;
    clocks.summary()
        .observe(clock_source_t::perf_clock, 5)
        .observe(clock_source_t::perf_clock, ~std::uint64_t{0})
        .observe(clock_source_t::daemon_perf_clock, ~std::uint64_t{0} - 1);
    // From the base 5 to the largest 64-bit value is more than a signed 64-bit number can hold.
    // The duration is held at the signed maximum, and the time itself maps to before_start, while
    // 105 still maps to 100.
    const auto mapper = clocks.mapper();
    EXPECT_EQ(mapper.perf_clock_base, 5u);
    EXPECT_EQ(mapper.earliest_monotonic_delta, 0);
    EXPECT_EQ(mapper.vm_duration, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(mapper.map(clock_source_t::perf_clock, ~std::uint64_t{0}), before_start) << "not mappable";
    EXPECT_EQ(mapper.map(clock_source_t::perf_clock, 105), at(100));
    const auto info = make_timesync_info(mapper);
    EXPECT_GE(info.duration, 0);
}

TEST(timestamp_mapper, reduces_the_timer_frequency_against_nanoseconds)
{
    struct case_t {
        std::uint64_t freq;
        std::uint64_t multiplier;
        std::uint64_t divisor;
    };
    // The factor is 10^9 over the frequency, reduced by their greatest common divisor. For 24 MHz
    // that is 8,000,000, which gives 125 over 3. The last frequency shares no factor with 10^9 and
    // stays unreduced.
    const case_t cases[] = {
        {24'000'000, 125, 3},
        {1'000'000'000, 1, 1},
        {2'000'000'000, 1, 2},
        {1'000'000'007, 1'000'000'000, 1'000'000'007},
    };
    for (const auto& c : cases) {
        pass_one_clocks_t clocks;
        clocks.tracker().spe_sync_tracker().add_sync_records(c.freq, monotonic_time, 0);
        const auto mapper = clocks.summary().mapper();
        ASSERT_TRUE(mapper.spe_timestamp_mapper) << c.freq;
        EXPECT_EQ(mapper.spe_timestamp_mapper->ns_multiplier(), c.multiplier) << c.freq;
        EXPECT_EQ(mapper.spe_timestamp_mapper->ns_divisor(), c.divisor) << c.freq;
    }
}

TEST(timestamp_mapper, converts_timer_counts_from_the_nearest_point_below)
{
    constexpr std::uint64_t freq = 24'000'000;  // 125/3 ns per count
    pass_one_clocks_t clocks;
    auto& spe = clocks.tracker().spe_sync_tracker();
    // The points are added out of order, 10 s, 30 s and 20 s, and the point numbers below follow
    // the timer count, not the order of adding.
    spe.add_sync_records(freq, monotonic_time + 10 * second, 240'000'000);
    spe.add_sync_records(freq, monotonic_time + 30 * second, 720'000'000);
    spe.add_sync_records(freq, monotonic_time + 20 * second, 480'000'000);
    spe.add_sync_records(0, 1, 1);  // frequency 0: ignored
    // Not const, because map_spe records the point it used, which last_index() returns.
    auto mapper = clocks.summary().mapper();
    ASSERT_EQ(mapper.spe_timestamp_mapper->sync_points().size(), 3u);
    struct case_t {
        std::uint64_t count;
        delta_timestamp_t expected;
        std::uint64_t point;
    };
    // Fractions are cut off: one count past a point is 41.67 ns and gives 41. One count before the
    // second point is still measured from the first, 239,999,999 counts or 9,999,999,958 ns. The
    // cases also go back from point 2 to point 0, so the remembered point must not hold the search
    // there.
    const case_t cases[] = {
        {240'000'000, at(10 * second), 0},
        {240'000'003, at(10 * second + 125), 0},
        {480'000'000, at(20 * second), 1},
        {479'999'999, at(10 * second + 9'999'999'958), 0},
        {720'000'024, at(30 * second + 1000), 2},
        // Below the first point: from the first point, before its reading.
        {24'000'000, at(1 * second), 0},
        {0, at(0), 0},
        {480'000'001, at(20 * second + 41), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mapper.map_spe(c.count), c.expected) << c.count;
        EXPECT_EQ(mapper.spe_timestamp_mapper->last_index(), c.point) << c.count;
    }
}

TEST(timestamp_mapper, converts_timer_counts_exactly_for_any_frequency)
{
    // gcd(1,000,000,007, 10^9) is 1: 64-bit products would wrap after about 18 seconds.
    constexpr std::uint64_t freq = 1'000'000'007;
    pass_one_clocks_t clocks;
    // The point pairs 20 s on the monotonic clock with 10 s worth of counts, and the capture
    // starts at 15 s.
    clocks.tracker().spe_sync_tracker().add_sync_records(freq, 20 * second, freq * 10);
    auto mapper = clocks.summary(15 * second).observe(clock_source_t::monotonic_delta, 0).mapper();
    // 100 s after the point is 120 s on the monotonic clock, or 105 s after the start.
    EXPECT_EQ(mapper.map_spe(freq * 110), at(105 * second));
    // 12,345 counts are a little under 12,345 ns at this frequency, so cutting the fraction gives
    // 12,344. A rounded factor of 1 would give 12,345.
    EXPECT_EQ(mapper.map_spe(freq * 110 + 12'345), at(105 * second + 12'344));
    EXPECT_EQ(mapper.map_spe(freq * 10 + 1), at(5 * second));
    // Far below the point the time lies before the capture start.
    EXPECT_EQ(mapper.map_spe(freq * 4), before_start);
}

TEST(timestamp_mapper, rejects_spe_mapping_without_sync_points_and_unknown_clocks)
{
    pass_one_clocks_t clocks;
    auto mapper = clocks.summary().mapper();
    try {
        (void)mapper.map_spe(5);
        FAIL() << "mapped";
    }
    catch (const assertion_failure_t& e) {
        // As in the check for the clock source below, the assertion's own text is compared, so a
        // change to it has to be made here too.
        EXPECT_STREQ(e.what(), "timesync_info.spe_timestamp_mapper");
    }
    try {
        (void)mapper.map(static_cast<clock_source_t>(7), 5);
        FAIL() << "mapped";
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "unexpected clock source");
    }
}

TEST(pelluxd_spe_sync_thread_tracker, keeps_one_frequency_and_the_last_reading_per_count)
{
    pelluxd_spe_sync_thread_tracker_t tracker;
    // Frequency 0 is skipped entirely: neither the frequency nor the point is stored, so a real
    // frequency can still be set afterwards.
    tracker.add_sync_records(0, 11, 1);
    EXPECT_EQ(tracker.freq(), 0u);
    EXPECT_TRUE(tracker.sync_points().empty());
    tracker.add_sync_records(100, 11, 1);
    // The same count 1 is recorded again, and the later reading 12 replaces 11.
    tracker.add_sync_records(100, 12, 1);
    EXPECT_EQ(tracker.freq(), 100u);
    EXPECT_EQ(tracker.sync_points(), (std::map<std::uint64_t, std::uint64_t>{{1, 12}}));
    try {
        // Points share one conversion factor, so a second frequency cannot be mixed in and is
        // refused.
        tracker.add_sync_records(101, 13, 2);
        FAIL() << "accepted";
    }
    catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "mismatched freq value in pelluxd_spe_sync_thread_tracker_t");
    }
}

TEST(timestamp_mapper, gives_the_metadata_writers_a_time_frame_without_start_offset)
{
    pass_one_clocks_t clocks;
    // Sets the tracker directly, because 77 has to arrive as the separate monotonic start, which
    // summary() leaves out.
    clocks.tracker().set_summary(monotonic_time, 77, false);
    clocks.observe(clock_source_t::monotonic_delta, 5).observe(clock_source_t::monotonic_delta, 9);
    const auto info = make_timesync_info(clocks.mapper());
    EXPECT_EQ(info.earliest_monotonic_delta, 5);
    // The offset stays 0 although the earliest time is 5. That time is passed on in its own field.
    EXPECT_EQ(info.start_offset, 0u);
    EXPECT_EQ(info.duration, 4);
    EXPECT_EQ(info.monotonic_start, 77u);
}

}
}
