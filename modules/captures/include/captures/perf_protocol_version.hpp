#pragma once

#include <cstdint>

namespace corvane::captures {

/// Whether this system decodes perf captures of the given protocol version: the plain versions
/// 811 to 929, or a negative version whose last five decimal digits of magnitude lie in 920 to 930.
constexpr bool is_supported_perf_protocol_version(std::int32_t version) noexcept
{
    if (version >= 811 && version <= 929) {
        return true;
    }
    if (version < 0) {
        // Negated on the unsigned value so that the most negative version cannot overflow.
        const std::uint32_t magnitude = 0u - static_cast<std::uint32_t>(version);
        const std::uint32_t low_digits = magnitude % 100000u;
        return low_digits >= 920 && low_digits <= 930;
    }
    return false;
}

}
