#pragma once

#include <cstdint>

namespace corvane::zqcformat::state {

/// The clock a raw timestamp was taken on.
enum class clock_source_t : std::uint32_t {
    /// No timestamp; a tuple with this clock is unset.
    none = 0,
    /// Perf records whose attribute chooses no clock: absolute perf-clock nanoseconds.
    perf_clock = 1,
    /// Counter-block times of the capture daemon in the perf clock domain (monotonic under "nosync").
    daemon_perf_clock = 2,
    /// Signed nanoseconds since the capture start on the daemon's monotonic clock.
    monotonic_delta = 3,
    /// Perf records whose attribute chooses a clock: the clock of the summary's monotonic time.
    perf_clockid = 4,
};

}
