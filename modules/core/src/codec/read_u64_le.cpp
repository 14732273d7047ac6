/*
 * Reads 32-bit and 64-bit little-endian integers through one shared template, whatever the host's
 * byte order.
 */
#include "core/codec/read_u64_le.hpp"

#include "core/codec_error.hpp"

namespace corvane::codec {
namespace {

template <typename T>
T read_le(const char* context, byte_cursor_t& cursor)
{
    // Checked first, so a failed read leaves the cursor unmoved.
    if (cursor.position < cursor.begin || cursor.remaining() < sizeof(T)) {
        throw codec_exception_t(codec_error_t::input_too_short, context);
    }
    T value = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        // Widening to T first keeps the shift in range; bytes 01 02 00 00 give 1 + 2 * 256 = 513.
        value |= static_cast<T>(static_cast<std::uint8_t>(cursor.position[k])) << (8 * k);
    }
    cursor.position += sizeof(T);
    return value;
}

}

std::uint64_t read_u64_le(const char* context, byte_cursor_t& cursor)
{
    return read_le<std::uint64_t>(context, cursor);
}

std::uint32_t read_u32_le(const char* context, byte_cursor_t& cursor)
{
    return read_le<std::uint32_t>(context, cursor);
}

}
