#pragma once

#include <cstdint>

namespace corvane::zqcformat::state {

/// Signed nanoseconds since the capture start, as the timestamp mapper gives them.
enum class delta_timestamp_t : std::int64_t {
    zero = 0,
    /// A time that cannot be mapped or lies before the capture start.
    before_start = -1,
};

}
