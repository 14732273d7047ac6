#pragma once

#include <cstdint>
#include <string_view>

namespace corvane::zqcformat::state {

/// Finds the perf-clock value of capture time 0 from the capture daemon's sync thread, which
/// renames itself "qvz-<microseconds since capture start>-" so that the kernel's COMM records pair
/// a perf time with a capture time.
class pelluxd_modern_sync_thread_tracker_t {
public:
    static constexpr std::uint64_t no_offset = ~std::uint64_t{0};

    /// Takes one COMM record's new name. The caller passes only records whose attribute exists,
    /// samples the time and chooses no clock; thread_id is 0 for a negative pid or tid, else the
    /// tid, or the pid when the tid is 0; sample_time is the record's own sample time.
    void observe_comm(std::int32_t thread_id, std::string_view comm, std::uint64_t sample_time) noexcept;

    /// Set by a summary that says "nosync": no COMM record changes the tracker from then on.
    void disable() noexcept { disabled_ = true; }

    /// The perf-clock value of capture time 0; no_offset while none is known.
    [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
    /// The sync thread, 0 while unknown.
    [[nodiscard]] std::int32_t sync_tid() const noexcept { return sync_tid_; }
    /// The thread that took one sync name so far, 0 when none.
    [[nodiscard]] std::int32_t candidate_tid() const noexcept { return candidate_tid_; }
    [[nodiscard]] std::uint64_t candidate_offset() const noexcept { return candidate_offset_; }
    [[nodiscard]] bool disabled() const noexcept { return disabled_; }

private:
    std::uint64_t offset_ = no_offset;
    std::int32_t sync_tid_ = 0;
    std::int32_t candidate_tid_ = 0;
    std::uint64_t candidate_offset_ = 0;
    bool disabled_ = false;
};

}
