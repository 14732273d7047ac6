#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::test {

/// Appends the field encodings of capture frames to a byte string.
class byte_writer_t {
public:
    /// A signed LEB128 integer in its shortest form.
    byte_writer_t& packed(std::int64_t value);
    /// An unsigned 64-bit value packed as the signed integer with the same bits.
    byte_writer_t& packed_word(std::uint64_t word) { return packed(static_cast<std::int64_t>(word)); }
    byte_writer_t& u16_le(std::uint16_t value);
    byte_writer_t& u32_le(std::uint32_t value);
    byte_writer_t& u64_le(std::uint64_t value);
    byte_writer_t& byte(std::uint8_t value);
    byte_writer_t& bytes(std::string_view bytes);
    /// The text and its terminating 0 byte.
    byte_writer_t& nul_text(std::string_view text);
    /// A packed length and the text's bytes.
    byte_writer_t& summary_text(std::string_view text);

    const std::string& data() const noexcept { return data_; }
    std::size_t size() const noexcept { return data_.size(); }

private:
    std::string data_;
};

}
