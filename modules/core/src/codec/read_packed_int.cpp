/*
 * Decodes a signed little-endian base-128 integer, seven data bits per byte, trying a fast path on
 * long enough input before the byte-by-byte loop.
 */
#include "core/codec/read_packed_int.hpp"

#include "core/codec_error.hpp"
#include "core/packed_int.hpp"

namespace corvane::codec {

std::int64_t read_long_packed_int(const char* context, byte_cursor_t& cursor)
{
    if (cursor.position < cursor.begin) {
        throw codec_exception_t(codec_error_t::input_too_short, context);
    }
    if (cursor.remaining() >= max_packed_int_size) [[likely]] {
        std::uint64_t fast = 0;
        // A result of 0 leaves the cursor unmoved, so the loop decodes the same bytes again.
        if (const std::size_t used = unpack_int_from_ten(cursor.position, fast); used != 0) {
            cursor.position += used;
            return static_cast<std::int64_t>(fast);
        }
    }
    std::uint64_t value = 0;
    unsigned shift = 0;
    bool too_long = false;
    for (;;) {
        if (cursor.position >= cursor.end) {
            throw codec_exception_t(codec_error_t::input_too_short, context);
        }
        const auto b = static_cast<std::uint8_t>(*cursor.position);
        if (too_long) {
            throw codec_exception_t(codec_error_t::invalid_packed_int, context);
        }
        // At shift 63 only the lowest data bit still lands inside the value.
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        ++cursor.position;
        shift += 7;
        if ((b & 0x80) != 0) {
            // Ten bytes bring shift to 70; a continuation bit there makes any further byte an
            // error before it is shifted.
            too_long = shift > 63;
            continue;
        }
        // Bit 0x40 of the last byte is the sign: a lone 0x7F gives 127, then ones from bit 7 up,
        // hence -1.
        if (shift <= 63 && (b & 0x40) != 0) {
            value |= ~std::uint64_t{0} << shift;
        }
        return static_cast<std::int64_t>(value);
    }
}

}
