#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane {

/// The byte order of a binary stream; the values are those the streams carry.
enum class byte_order_t : std::uint8_t {
    little_endian = 0,
    big_endian = 1,
};

/// A byte order read off a stream: 0 or 1, else the assertion failure "unexpected byte order".
byte_order_t to_byte_order(std::uint32_t value);

// Readers of unsigned values at a byte offset. They do not check the offset: the caller has
// checked that the bytes are there.

[[nodiscard]] inline std::uint8_t read_u8(std::span<const std::byte> bytes, std::size_t offset) noexcept
{
    return static_cast<std::uint8_t>(bytes[offset]);
}

[[nodiscard]] inline std::uint64_t read_unsigned(byte_order_t order, std::span<const std::byte> bytes,
                                                 std::size_t offset, std::size_t width) noexcept
{
    std::uint64_t value = 0;
    if (order == byte_order_t::little_endian) {
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
        }
    } else {
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
        }
    }
    return value;
}

[[nodiscard]] inline std::uint16_t read_u16(byte_order_t order, std::span<const std::byte> bytes,
                                            std::size_t offset) noexcept
{
    return static_cast<std::uint16_t>(read_unsigned(order, bytes, offset, 2));
}

[[nodiscard]] inline std::uint32_t read_u32(byte_order_t order, std::span<const std::byte> bytes,
                                            std::size_t offset) noexcept
{
    return static_cast<std::uint32_t>(read_unsigned(order, bytes, offset, 4));
}

[[nodiscard]] inline std::uint64_t read_u64(byte_order_t order, std::span<const std::byte> bytes,
                                            std::size_t offset) noexcept
{
    return read_unsigned(order, bytes, offset, 8);
}

}
