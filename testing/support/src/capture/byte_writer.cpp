/*
 * Appends integers and text to one byte string, in the encodings that the frame and stream
 * builders share. Calls chain, and the bytes keep the order of the calls.
 */
#include "test_support/capture/byte_writer.hpp"

#include "core/packed_int.hpp"

#include <array>
#include <cstddef>

namespace corvane::test {

byte_writer_t& byte_writer_t::packed(std::int64_t value)
{
    // Ten bytes are enough for 64 bits at seven bits per byte. Just the length that pack_int
    // returns is appended.
    std::array<std::byte, 10> buffer{};
    const std::size_t length = codec::pack_int(buffer.data(), buffer.size(), value);
    data_.append(reinterpret_cast<const char*>(buffer.data()), length);
    return *this;
}

byte_writer_t& byte_writer_t::u16_le(std::uint16_t value)
{
    byte(static_cast<std::uint8_t>(value));
    return byte(static_cast<std::uint8_t>(value >> 8));
}

// Lowest byte first, whatever the host's byte order: 0x41d03 becomes 03 1D 04 00.
byte_writer_t& byte_writer_t::u32_le(std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
}

byte_writer_t& byte_writer_t::u64_le(std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return *this;
}

byte_writer_t& byte_writer_t::byte(std::uint8_t value)
{
    data_.push_back(static_cast<char>(value));
    return *this;
}

byte_writer_t& byte_writer_t::bytes(std::string_view bytes)
{
    data_.append(bytes);
    return *this;
}

byte_writer_t& byte_writer_t::nul_text(std::string_view text)
{
    data_.append(text);
    return byte(0);
}

// The packed length in front counts bytes, and no terminator follows.
byte_writer_t& byte_writer_t::summary_text(std::string_view text)
{
    packed(static_cast<std::int64_t>(text.size()));
    return bytes(text);
}

}
