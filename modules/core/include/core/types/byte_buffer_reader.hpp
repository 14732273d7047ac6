#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane {

/// Reads fixed-width unsigned integers out of a byte span in either byte order, independent of
/// the host's; every read is checked against the span first.
class byte_buffer_reader_t {
public:
    static constexpr std::uint8_t little_endian = 0;
    static constexpr std::uint8_t big_endian = 1;

    struct read_functions_t {
        std::uint8_t (*read_u8)(const std::byte* data, std::size_t size, std::size_t position);
        std::uint16_t (*read_u16)(const std::byte* data, std::size_t size, std::size_t position);
        std::uint32_t (*read_u32)(const std::byte* data, std::size_t size, std::size_t position);
        std::uint64_t (*read_u64)(const std::byte* data, std::size_t size, std::size_t position);
    };

    explicit byte_buffer_reader_t(std::span<const std::byte> buffer,
                                  std::uint8_t byte_order = little_endian) noexcept;

    /// The value at position; the reader's offset is not moved.
    std::uint32_t read_u32(std::size_t position) const;
    std::uint64_t read_u64(std::size_t position) const;

    /// A reader over the next len bytes, starting at its own offset 0; this reader moves past them.
    byte_buffer_reader_t read(std::size_t len);

    void set_byte_order(std::uint8_t order) noexcept;

    std::span<const std::byte> bytes() const noexcept { return buffer_; }
    std::size_t size() const noexcept { return buffer_.size(); }
    std::size_t offset() const noexcept { return offset_; }
    std::size_t remaining() const noexcept { return buffer_.size() - offset_; }
    std::uint8_t byte_order() const noexcept { return byte_order_; }

private:
    const read_functions_t* readers_;
    std::span<const std::byte> buffer_;
    std::size_t offset_ = 0;
    std::uint8_t byte_order_;
};

}
