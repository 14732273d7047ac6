/*
 * Reads the fields of an annotation body through one shared cursor, so callers must ask for them
 * in the order they are laid out. A colour throws when fewer than four bytes remain, while the
 * text and byte reads take what is left. The returned views point into the input bytes and live no
 * longer than they do.
 */
#include "zqcformat/external/annotation_reader.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/codec_error.hpp"

#include <algorithm>

namespace corvane::zqcformat::external {
namespace {

constexpr const char* context = "Invalid encoding in annotation data";

std::string_view text_of(const std::byte* begin, std::size_t length) noexcept
{
    return {reinterpret_cast<const char*>(begin), length};
}

}

std::int64_t annotation_reader_t::read_sleb128_64()
{
    return codec::read_packed_int(context, cursor_);
}

std::uint32_t annotation_reader_t::read_colour()
{
    if (cursor_.remaining() < 4) {
        throw codec_exception_t(codec_error_t::input_too_short, context);
    }
    const auto* b = cursor_.position;
    cursor_.position += 4;
    const auto byte = [b](std::size_t i) { return static_cast<std::uint32_t>(b[i]); };
    // The last byte goes on top: bytes 11 22 33 FF give 0xFF112233.
    return byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2);
}

std::string_view annotation_reader_t::read_cstring() noexcept
{
    const std::byte* begin = cursor_.position;
    const std::byte* end = begin + cursor_.remaining();
    const std::byte* zero = std::find(begin, end, std::byte{0});
    // Without a zero the text runs to the end, and the cursor must stop there, not one past it.
    cursor_.position = zero == end ? end : zero + 1;
    return text_of(begin, static_cast<std::size_t>(zero - begin));
}

std::string_view annotation_reader_t::read_rest() noexcept
{
    const std::span<const std::byte> rest = read_bytes();
    // At most one closing zero is dropped.
    const std::size_t length = !rest.empty() && rest.back() == std::byte{0} ? rest.size() - 1 : rest.size();
    return text_of(rest.data(), length);
}

std::span<const std::byte> annotation_reader_t::read_bytes() noexcept
{
    const std::span<const std::byte> rest = cursor_.rest();
    cursor_.position += rest.size();
    return rest;
}

}
