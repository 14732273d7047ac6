/*
 * Keeps the range of values seen on each clock and returns the tuple to store for a value. Once
 * the summary is set, some values are turned into monotonic deltas and widen that range instead,
 * so the moment of set_summary decides where a value is counted.
 */
#include "zqcformat/pass_one/timestamp_tracker.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::zqcformat::state {

timestamp_tuple_t timestamp_tracker_t::observe(clock_source_t clock, std::uint64_t value)
{
    switch (clock) {
    case clock_source_t::none:
        return {};
    case clock_source_t::perf_clock:
        perf_clock_range_.extend(value);
        return {clock, value};
    case clock_source_t::daemon_perf_clock:
        // With nosync the daemon's clock is read as monotonic time, which needs the summary's
        // start to become a delta.
        if (summary_data_ && summary_data_->nosync) {
            return convert_to_delta(value);
        }
        daemon_perf_clock_range_.extend(value);
        return {clock, value};
    case clock_source_t::monotonic_delta:
        if (static_cast<std::int64_t>(value) < 0) {
            return {};
        }
        monotonic_delta_range_.extend(value);
        return {clock, value};
    case clock_source_t::perf_clockid:
        // Before the summary there is no start to subtract, so the value is kept raw and its range
        // is converted later by make_timestamp_mapper.
        if (summary_data_) {
            return convert_to_delta(value);
        }
        perf_clockid_range_.extend(value);
        return {clock, value};
    }
    CORVANE_FAIL("unexpected clock_source_t");
}

// Needs the summary. With a monotonic start of 1000, the value 1500 gives the delta 500, while 900
// lies before the start and gives an unset tuple without touching the range.
timestamp_tuple_t timestamp_tracker_t::convert_to_delta(std::uint64_t value)
{
    if (value < summary_data_->monotonic_time) {
        return {};
    }
    const std::uint64_t delta = value - summary_data_->monotonic_time;
    // A delta beyond the signed range would be kept as a negative one, which pass one never keeps.
    if (static_cast<std::int64_t>(delta) < 0) {
        return {};
    }
    monotonic_delta_range_.extend(delta);
    return {clock_source_t::monotonic_delta, delta};
}

// May be called once for a tracker. Ranges gathered earlier are left as they are.
void timestamp_tracker_t::set_summary(std::uint64_t monotonic_time, std::optional<std::uint64_t> clock_monotonic_start,
                                      bool nosync)
{
    const auto& summary_data = summary_data_;
    CORVANE_CHECK(!summary_data);
    summary_data_ = summary_data_t{monotonic_time, clock_monotonic_start, nosync};
    if (nosync) {
        modern_sync_.disable();
    }
}

const timestamp_range_t& timestamp_tracker_t::range(clock_source_t clock) const
{
    switch (clock) {
    case clock_source_t::perf_clock:
        return perf_clock_range_;
    case clock_source_t::daemon_perf_clock:
        return daemon_perf_clock_range_;
    case clock_source_t::monotonic_delta:
        return monotonic_delta_range_;
    case clock_source_t::perf_clockid:
        return perf_clockid_range_;
    case clock_source_t::none:
        break;
    }
    CORVANE_FAIL("unexpected clock_source_t");
}

}
