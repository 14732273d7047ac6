#pragma once

#include "zqcformat/pass_one/clock_source.hpp"
#include "zqcformat/pass_one/pelluxd_modern_sync_thread_tracker.hpp"
#include "zqcformat/pass_one/pelluxd_spe_sync_thread_tracker.hpp"
#include "zqcformat/pass_one/timestamp_range.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"
#include "zqcformat/pass_one/vm_uid.hpp"

#include <cstdint>
#include <optional>

namespace corvane::zqcformat::state {

class frame_index_t;

/// What the summary frame tells the clock bookkeeping.
struct summary_data_t {
    /// The capture start on the clock of perf_clockid.
    std::uint64_t monotonic_time = 0;
    /// Present in captures of protocol versions above 909 only.
    std::optional<std::uint64_t> clock_monotonic_start;
    /// The summary's attributes hold "nosync".
    bool nosync = false;
};

/// Pass one's clock bookkeeping of one machine: the range seen on every clock, the sync-thread
/// trackers and the summary's clock readings. Pass one converts nothing except perf_clockid times
/// after the summary (and daemon times of "nosync" captures), which it already stores as deltas;
/// the timestamp mapper is built from this state once pass one is done.
class timestamp_tracker_t {
public:
    /// index outlives the tracker; every piece indexed through it belongs to machine vm_uid.
    timestamp_tracker_t(frame_index_t& index, vm_uid_t vm_uid) noexcept : index_(&index), vm_uid_(vm_uid) {}

    /// Records value in the range of its clock and returns the tuple it is indexed under: unset
    /// for clock none, for a negative monotonic_delta and for a converted time before the
    /// summary's monotonic time. A clock outside 0..4 is an assertion failure.
    timestamp_tuple_t observe(clock_source_t clock, std::uint64_t value);
    timestamp_tuple_t observe(const timestamp_tuple_t& tuple) { return observe(tuple.clock_source, tuple.timestamp); }

    /// A proc record's capture time: extends the monotonic_delta range when not negative.
    void extend_monotonic_delta(std::int64_t delta)
    {
        observe(clock_source_t::monotonic_delta, static_cast<std::uint64_t>(delta));
    }

    /// Once per machine, from the summary frame (a second call is an assertion failure); "nosync"
    /// also switches the sync-thread tracker off.
    void set_summary(std::uint64_t monotonic_time, std::optional<std::uint64_t> clock_monotonic_start, bool nosync);

    [[nodiscard]] const std::optional<summary_data_t>& summary_data() const noexcept { return summary_data_; }

    /// The range of one of the four clocks (not none).
    [[nodiscard]] const timestamp_range_t& range(clock_source_t clock) const;

    [[nodiscard]] frame_index_t& frame_index() const noexcept { return *index_; }
    [[nodiscard]] vm_uid_t vm_uid() const noexcept { return vm_uid_; }

    [[nodiscard]] pelluxd_modern_sync_thread_tracker_t& modern_sync_tracker() noexcept { return modern_sync_; }
    [[nodiscard]] const pelluxd_modern_sync_thread_tracker_t& modern_sync_tracker() const noexcept { return modern_sync_; }
    [[nodiscard]] pelluxd_spe_sync_thread_tracker_t& spe_sync_tracker() noexcept { return spe_sync_; }
    [[nodiscard]] const pelluxd_spe_sync_thread_tracker_t& spe_sync_tracker() const noexcept { return spe_sync_; }

private:
    timestamp_tuple_t convert_to_delta(std::uint64_t value);

    frame_index_t* index_;
    pelluxd_modern_sync_thread_tracker_t modern_sync_;
    pelluxd_spe_sync_thread_tracker_t spe_sync_;
    std::optional<summary_data_t> summary_data_;
    timestamp_range_t perf_clock_range_;
    timestamp_range_t daemon_perf_clock_range_;
    timestamp_range_t monotonic_delta_range_;
    timestamp_range_t perf_clockid_range_;
    vm_uid_t vm_uid_;
};

}
