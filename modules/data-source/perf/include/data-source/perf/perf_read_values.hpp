#pragma once

#include <cstdint>
#include <vector>

namespace corvane::ds::perf {

/// One counter of a read_format block.
struct perf_read_value_t {
    std::uint64_t id = 0;
    std::uint64_t value = 0;
    /// 0 unless the read_format has LOST.
    std::uint64_t lost = 0;

    friend bool operator==(const perf_read_value_t&, const perf_read_value_t&) = default;
};

/// A decoded read_format block: the times when the read_format asks for them, and the counters
/// in block order (one without GROUP).
struct perf_read_values_t {
    std::uint64_t time_enabled = 0;
    std::uint64_t time_running = 0;
    std::vector<perf_read_value_t> entries;

    friend bool operator==(const perf_read_values_t&, const perf_read_values_t&) = default;
};

}
