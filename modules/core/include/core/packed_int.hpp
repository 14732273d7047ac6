#pragma once

#include "core/assertion_failure.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace corvane::codec {

/// Bytes of the shortest signed LEB128 encoding of value: 1 to 10.
constexpr std::size_t packed_int_size(std::int64_t value) noexcept
{
    // The value's significant bits plus its sign bit, seven to a byte.
    const auto magnitude = static_cast<std::uint64_t>(value ^ (value >> 63));
    const auto bits = static_cast<std::size_t>(65 - std::countl_zero(magnitude));
    return (bits + 6) / 7;
}

/// Writes the shortest signed LEB128 encoding of value; returns the bytes written, or 0 when it
/// does not fit (bytes already written must then be ignored).
inline std::size_t pack_int(std::byte* buffer, std::size_t length, std::int64_t value) noexcept
{
    const std::size_t size = packed_int_size(value);
    if (size <= length) [[likely]] {
        // The size is known, so every byte but the last carries the continuation bit.
        for (std::size_t i = 0; i + 1 < size; ++i) {
            buffer[i] = static_cast<std::byte>((static_cast<std::uint64_t>(value) & 0x7F) | 0x80);
            value >>= 7;
        }
        buffer[size - 1] = static_cast<std::byte>(static_cast<std::uint64_t>(value) & 0x7F);
        return size;
    }
    for (std::size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<std::byte>((static_cast<std::uint64_t>(value) & 0x7F) | 0x80);
        value >>= 7;
    }
    return 0;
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

inline constexpr std::size_t max_packed_int_size = 10;

/// Decodes the packed integer at `bytes`, of which at least ten can be read, without a bounds
/// check per byte. Returns the bytes used, or 0 when all ten continue (a general loop then says
/// what is wrong).
inline std::size_t unpack_int_from_ten(const std::byte* bytes, std::uint64_t& value) noexcept
{
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < max_packed_int_size; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        result |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            const std::size_t shift = 7 * (i + 1);
            if (shift < 64 && (b & 0x40) != 0) {
                result |= ~std::uint64_t{0} << shift;
            }
            value = result;
            return i + 1;
        }
    }
    return 0;
}

/// Decodes the LEB128 integer whose bytes start eight little-endian bytes (`word`), when it ends
/// within them: sets length (1 to 8) and the unsigned value of its seven-bit groups (at most 56
/// bits, not sign-extended). Returns false when all eight bytes continue.
inline bool unpack_word_from_eight(std::uint64_t word, unsigned& length, std::uint64_t& value) noexcept
{
    const std::uint64_t ends = ~word & 0x8080808080808080ull;
    if (ends == 0) {
        return false;
    }
    length = static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
    std::uint64_t x = word & 0x7F7F7F7F7F7F7F7Full;
    if (length < 8) {
        x &= (std::uint64_t{1} << (8 * length)) - 1;
    }
    // Squeeze the seven-bit groups together: pairs, then quads, then all eight.
    x = (x & 0x007F007F007F007Full) | ((x & 0x7F007F007F007F00ull) >> 1);
    x = (x & 0x00003FFF00003FFFull) | ((x & 0x3FFF00003FFF0000ull) >> 2);
    x = (x & 0x000000000FFFFFFFull) | ((x & 0x0FFFFFFF00000000ull) >> 4);
    value = x;
    return true;
}

/// Decodes one packed integer from the front of bytes into 64 bits; narrower result types keep
/// the low bits without a range check. Returns the value and the number of bytes used.
template <typename T = std::int64_t>
inline std::pair<T, std::size_t> unpack_int(std::span<const std::byte> bytes)
{
    static_assert(std::is_integral_v<T>);
    if (bytes.size() >= max_packed_int_size) [[likely]] {
        std::uint64_t result = 0;
        if (const std::size_t used = unpack_int_from_ten(bytes.data(), result); used != 0) {
            return {static_cast<T>(result), used};
        }
    }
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
