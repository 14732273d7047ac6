#pragma once

// After pass one, the timestamp mapper of a machine turns every (clock, raw value) pair into
// nanoseconds since the capture's earliest recorded time; pass two maps every event through it.

#include "analysis/db/write/timesync_info.hpp"
#include "zqcformat/pass_one/clock_source.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::zqcformat::state {

class timestamp_tracker_t;

/// Converts SPE timer counts through the (count, monotonic raw reading) pairs of the perf sync
/// thread frames.
class spe_timestamp_mapper_t {
public:
    struct sync_point_t {
        std::uint64_t vcount = 0;
        std::uint64_t clock_monotonic_raw = 0;

        friend bool operator==(const sync_point_t&, const sync_point_t&) = default;
    };

    /// sync_points in ascending count order, each count once, at least one; freq not 0.
    spe_timestamp_mapper_t(std::vector<sync_point_t> sync_points, std::uint64_t freq);

    /// The monotonic raw time of timer count t, in nanoseconds, from the point with the greatest
    /// count not above t (the first point when t is below all). The products are exact, so any
    /// timer frequency works after any uptime. Nothing when the time lies outside 0 .. 2^64 - 1.
    [[nodiscard]] std::optional<std::uint64_t> monotonic_raw_ns(std::uint64_t t);

    [[nodiscard]] const std::vector<sync_point_t>& sync_points() const noexcept { return sync_points_; }
    [[nodiscard]] std::uint64_t ns_multiplier() const noexcept { return ns_multiplier_; }
    [[nodiscard]] std::uint64_t ns_divisor() const noexcept { return ns_divisor_; }
    /// The index of the point used last; monotonically rising counts reuse it.
    [[nodiscard]] std::uint64_t last_index() const noexcept { return last_index_; }

private:
    std::size_t find_point(std::uint64_t t);

    std::vector<sync_point_t> sync_points_;
    std::uint64_t ns_multiplier_ = 1;
    std::uint64_t ns_divisor_ = 1;
    std::uint64_t last_index_ = 0;
};

/// The time-synchronisation information of one machine.
class timestamp_mapper_t {
public:
    /// Present when at least one timer-count pair was recorded.
    std::optional<spe_timestamp_mapper_t> spe_timestamp_mapper;
    /// The capture start on the clock of perf_clockid and of the monotonic raw readings.
    std::uint64_t monotonic_time = 0;
    std::optional<std::uint64_t> clock_monotonic_start;
    /// The perf-clock value taken as capture time 0.
    std::uint64_t perf_clock_base = 0;
    /// The earliest capture time of any recorded timestamp; never negative.
    std::int64_t earliest_monotonic_delta = 0;
    /// Latest minus earliest capture time; never negative.
    std::int64_t vm_duration = 0;
    bool nosync = false;
    /// The perf clock base lies within a second of monotonic_time: the perf clock is the monotonic one.
    bool perf_clock_is_monotonic = false;

    /// before_start for clock none, for raw values below their clock's base and for times before
    /// the earliest recorded one. A clock outside 0..4 is an assertion failure.
    [[nodiscard]] delta_timestamp_t map(clock_source_t clock, std::uint64_t raw) const
    {
        switch (clock) {
        case clock_source_t::none:
            return delta_timestamp_t::before_start;
        case clock_source_t::perf_clock:
            return map_from_base(raw, perf_clock_is_monotonic ? monotonic_time : perf_clock_base);
        case clock_source_t::daemon_perf_clock:
            return map_from_base(raw, perf_clock_is_monotonic || nosync ? monotonic_time : perf_clock_base);
        case clock_source_t::perf_clockid:
            return map_from_base(raw, monotonic_time);
        case clock_source_t::monotonic_delta:
            return map_delta(static_cast<std::int64_t>(raw));
        }
        fail_unexpected_clock_source();
    }

    [[nodiscard]] delta_timestamp_t map(const timestamp_tuple_t& tuple) const
    {
        return map(tuple.clock_source, tuple.timestamp);
    }

    /// An SPE timer count; without timer-count pairs an assertion failure.
    [[nodiscard]] delta_timestamp_t map_spe(std::uint64_t timer_count);

private:
    [[nodiscard]] delta_timestamp_t map_from_base(std::uint64_t raw, std::uint64_t base) const noexcept
    {
        if (raw < base) {
            return delta_timestamp_t::before_start;
        }
        return map_delta(static_cast<std::int64_t>(raw - base));
    }

    [[nodiscard]] delta_timestamp_t map_delta(std::int64_t delta) const noexcept
    {
        if (delta < earliest_monotonic_delta) {
            return delta_timestamp_t::before_start;
        }
        return static_cast<delta_timestamp_t>(delta - earliest_monotonic_delta);
    }

    [[noreturn]] static void fail_unexpected_clock_source();
};

/// Builds the mapper from pass one's clock bookkeeping; without a summary frame codec error 27.
timestamp_mapper_t make_timestamp_mapper(const timestamp_tracker_t& tracker);

/// What the metadata writers take from the mapper; the mapper has no start offset (0).
analysis::db::write::timesync_info_t make_timesync_info(const timestamp_mapper_t& mapper);

}
