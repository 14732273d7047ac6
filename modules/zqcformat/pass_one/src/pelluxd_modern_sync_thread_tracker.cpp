#include "zqcformat/pass_one/pelluxd_modern_sync_thread_tracker.hpp"

#include <charconv>
#include <optional>

namespace corvane::zqcformat::state {
namespace {

constexpr std::string_view sync_prefix = "qvz-";
constexpr std::string_view sync_suffix = "-";
constexpr std::string_view plain_sync_name = "pellux-sync-0";

/// The microseconds of a "qvz-<n>-" name (an optional '+' before the digits; anything else, or a
/// number beyond 64 bits, reads as 0), or nothing when the text is not such a name.
std::optional<std::uint64_t> sync_name_microseconds(std::string_view comm) noexcept
{
    if (comm.size() <= sync_prefix.size() + sync_suffix.size() || !comm.starts_with(sync_prefix)
        || !comm.ends_with(sync_suffix)) {
        return std::nullopt;
    }
    std::string_view digits = comm.substr(sync_prefix.size(), comm.size() - sync_prefix.size() - sync_suffix.size());
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return 0;
    }
    return n;
}

}

void pelluxd_modern_sync_thread_tracker_t::observe_comm(std::int32_t thread_id, std::string_view comm,
                                                        std::uint64_t sample_time) noexcept
{
    if (disabled_ || (sync_tid_ != 0 && sync_tid_ != thread_id)) {
        return;
    }
    if (const auto n = sync_name_microseconds(comm)) {
        if (*n == 0 && sync_tid_ == 0) {
            return;
        }
        // The name carries microseconds; perf times are nanoseconds. Both wrap like the daemon's.
        const std::uint64_t capture_time = *n * 1000;
        const std::uint64_t base = sample_time - capture_time;
        if (thread_id == sync_tid_) {
            if (base < offset_) {
                offset_ = base;
            }
        }
        else if (thread_id == candidate_tid_) {
            // A second, later name from the same thread with no other sync name in between.
            if (capture_time > candidate_offset_) {
                sync_tid_ = thread_id;
                offset_ = base;
            }
        }
        else if (candidate_tid_ != 0) {
            candidate_tid_ = 0;
            candidate_offset_ = 0;
        }
        else {
            candidate_tid_ = thread_id;
            candidate_offset_ = capture_time;
        }
    }
    else if (comm == plain_sync_name) {
        sync_tid_ = thread_id;
    }
}

}
