#pragma once

#include <cstdint>
#include <map>

namespace corvane::zqcformat::state {

/// Pairs of the CPU's generic-timer count and the monotonic raw clock, from the perf sync thread
/// frames; they later convert SPE timestamps.
class pelluxd_spe_sync_thread_tracker_t {
public:
    /// One (clock_monotonic_raw, vcount) pair of a frame with timer frequency freq; a frequency of
    /// 0 ignores the pair, a frequency other than the one stored first throws std::invalid_argument.
    /// A repeated count replaces the earlier reading.
    void add_sync_records(std::uint64_t freq, std::uint64_t clock_monotonic_raw, std::uint64_t vcount);

    /// Timer count -> monotonic raw clock reading in nanoseconds.
    [[nodiscard]] const std::map<std::uint64_t, std::uint64_t>& sync_points() const noexcept { return sync_points_; }
    /// The timer frequency in Hz; 0 while unknown.
    [[nodiscard]] std::uint64_t freq() const noexcept { return freq_; }

private:
    std::map<std::uint64_t, std::uint64_t> sync_points_;
    std::uint64_t freq_ = 0;
};

}
