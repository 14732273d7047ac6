#pragma once

#include <cstdint>
#include <optional>

namespace corvane::analysis {

/// The target's clocks as the capture's summary frame gives them, in nanoseconds.
struct target_clock_summary_t {
    /// Wall-clock time since the Unix epoch.
    std::uint64_t wall_clock = 0;
    std::uint64_t boot_time = 0;
    std::uint64_t monotonic_time = 0;
    std::optional<std::uint64_t> clock_monotonic_start;
};

}
