#pragma once

#include <chrono>
#include <cstdint>

namespace corvane {

/// Nanoseconds of the monotonic clock; the default time source of progress monitors.
struct monotonic_clock_t {
    std::uint64_t operator()() const noexcept
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
};

}
