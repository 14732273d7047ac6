#include "core/types/byte_buffer_reader.hpp"

#include "core/assertion_failure.hpp"

namespace corvane {

namespace {

template <typename T>
T read_le(const std::byte* data, std::size_t, std::size_t position)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>(value | (static_cast<T>(data[position + i]) << (8 * i)));
    }
    return value;
}

template <typename T>
T read_be(const std::byte* data, std::size_t, std::size_t position)
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>((value << 8) | static_cast<T>(data[position + i]));
    }
    return value;
}

// std::uint8_t shifts promote to int; a separate 8-bit reader keeps the shift width sane.
std::uint8_t read_byte(const std::byte* data, std::size_t, std::size_t position)
{
    return static_cast<std::uint8_t>(data[position]);
}

constexpr byte_buffer_reader_t::read_functions_t reader_tables[2] = {
    {read_byte, read_le<std::uint16_t>, read_le<std::uint32_t>, read_le<std::uint64_t>},
    {read_byte, read_be<std::uint16_t>, read_be<std::uint32_t>, read_be<std::uint64_t>},
};

}

byte_buffer_reader_t::byte_buffer_reader_t(std::span<const std::byte> buffer, std::uint8_t order) noexcept
    : readers_(&reader_tables[order == big_endian ? 1 : 0]), buffer_(buffer),
      byte_order_(order == big_endian ? big_endian : little_endian)
{
}

void byte_buffer_reader_t::set_byte_order(std::uint8_t order) noexcept
{
    byte_order_ = order == big_endian ? big_endian : little_endian;
    readers_ = &reader_tables[byte_order_];
}

std::uint32_t byte_buffer_reader_t::read_u32(std::size_t offset) const
{
    // Written so that neither side can overflow; the text is what a failed read reports.
    if (!(offset <= buffer_.size() && 4 <= buffer_.size() - offset)) {
        CORVANE_FAIL("(offset + 4) <= buffer.size()");
    }
    return readers_->read_u32(buffer_.data(), buffer_.size(), offset);
}

std::uint64_t byte_buffer_reader_t::read_u64(std::size_t offset) const
{
    if (!(offset <= buffer_.size() && 8 <= buffer_.size() - offset)) {
        CORVANE_FAIL("(offset + 8) <= buffer.size()");
    }
    return readers_->read_u64(buffer_.data(), buffer_.size(), offset);
}

byte_buffer_reader_t byte_buffer_reader_t::read(std::size_t len)
{
    if (len > buffer_.size() - offset_) {
        CORVANE_FAIL("(offset + len) <= buffer.size()");
    }
    byte_buffer_reader_t sub(buffer_.subspan(offset_, len), byte_order_);
    offset_ += len;
    return sub;
}

}
