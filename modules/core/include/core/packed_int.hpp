#pragma once

#include "core/assertion_failure.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace corvane::codec {

/// Writes the shortest signed LEB128 encoding of value; returns the bytes written, or 0 when it
/// does not fit (bytes already written must then be ignored).
inline std::size_t pack_int(std::byte* buffer, std::size_t length, std::int64_t value) noexcept
{
    std::size_t i = 0;
    for (;;) {
        const auto byte = static_cast<std::uint8_t>(value & 0x7F);
        const std::int64_t rest = value >> 7;
        if (i == length) {
            return 0;
        }
        const bool sign = (byte & 0x40) != 0;
        if ((rest == 0 && !sign) || (rest == -1 && sign)) {
            buffer[i] = static_cast<std::byte>(byte);
            return i + 1;
        }
        buffer[i] = static_cast<std::byte>(byte | 0x80);
        value = rest;
        ++i;
    }
}

/// Both encodings back to back, or 0 when they do not both fit.
inline std::size_t pack_int_pair(std::byte* buffer,
                                 std::size_t length,
                                 std::pair<std::int64_t, std::int64_t> values) noexcept
{
    const std::size_t first = pack_int(buffer, length, values.first);
    if (first == 0 || first == length) {
        return 0;
    }
    const std::size_t second = pack_int(buffer + first, length - first, values.second);
    if (second == 0) {
        return 0;
    }
    return first + second;
}

/// Decodes one packed integer from the front of bytes into 64 bits; narrower result types keep
/// the low bits without a range check. Returns the value and the number of bytes used.
template <typename T = std::int64_t>
inline std::pair<T, std::size_t> unpack_int(std::span<const std::byte> bytes)
{
    static_assert(std::is_integral_v<T>);
    std::uint64_t result = 0;
    unsigned shift = 0;
    bool overlong = false;
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            CORVANE_FAIL("failed to unpack value; chunk too short");
        }
        const auto b = static_cast<std::uint8_t>(bytes[used++]);
        if (overlong) {
            CORVANE_FAIL("failed to unpack value; invalid encoding");
        }
        if (shift < 64) {
            result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        }
        shift += 7;
        if ((b & 0x80) == 0) {
            if (shift < 64 && (b & 0x40) != 0) {
                result |= ~std::uint64_t{0} << shift;
            }
            return {static_cast<T>(result), used};
        }
        if (shift >= 64) {
            overlong = true;
        }
    }
}

}
