#pragma once

#include "core/codec/byte_cursor.hpp"

#include <cstddef>
#include <cstdint>

namespace corvane::codec {

/// read_packed_int for fields of nine bytes or more, and every error.
std::int64_t read_long_packed_int(const char* context, byte_cursor_t& cursor);

/// Decodes one signed LEB128 field of at most ten bytes; the caller narrows the result.
/// Running out of bytes is codec error 2, an eleventh byte codec error 15, both with context.
/// The fields of a frame are short: up to eight bytes (56 bits) they are decoded inline, without
/// a call or a bounds check per byte.
inline std::int64_t read_packed_int(const char* context, byte_cursor_t& cursor)
{
    constexpr std::ptrdiff_t inline_bytes = 8;
    const std::byte* const at = cursor.position;
    if (at >= cursor.begin && at < cursor.end) {
        const std::ptrdiff_t n = cursor.end - at < inline_bytes ? cursor.end - at : inline_bytes;
        std::uint64_t value = 0;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const auto b = static_cast<std::uint8_t>(at[i]);
            const auto shift = static_cast<unsigned>(7 * i);
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                cursor.position = at + i + 1;
                // The shift after the last byte is at most 56: the sign always extends.
                if ((b & 0x40) != 0) {
                    value |= ~std::uint64_t{0} << (shift + 7);
                }
                return static_cast<std::int64_t>(value);
            }
        }
    }
    return read_long_packed_int(context, cursor);
}

}
