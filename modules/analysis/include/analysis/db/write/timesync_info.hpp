#pragma once

#include <cstdint>
#include <optional>

namespace corvane::analysis::db::write {

/// The time-synchronisation summary of the capture's primary machine that pass one leaves, in
/// nanoseconds.
struct timesync_info_t {
    /// The earliest monotonic timestamp seen; never negative when the duration is valid.
    std::int64_t earliest_monotonic_delta = 0;
    /// Where the capture starts, after the earliest monotonic timestamp.
    std::uint64_t start_offset = 0;
    /// Negative when the capture has no valid time frame.
    std::int64_t duration = 0;
    std::optional<std::uint64_t> monotonic_start;
};

}
