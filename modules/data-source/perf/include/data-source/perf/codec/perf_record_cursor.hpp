#pragma once

#include "core/codec/byte_cursor.hpp"
#include "core/codec/read_packed_int.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ds::perf {

/// Context of a packed word cut off by the end of its block, or over-long.
inline constexpr const char* perf_record_value_context = "perf_data.record.value";
/// Context of a word missing inside a record's declared size.
inline constexpr const char* perf_record_parser_context = "perf-record-parser";

/// The first word of a ring-buffer record.
struct perf_record_header_t {
    std::uint32_t type = 0;
    /// 0 for the capture daemon's own types (above 0x7FFF), whose size takes the misc bits.
    std::uint16_t misc = 0;
    /// Bytes of the record as the kernel wrote it, header included.
    std::uint32_t size = 0;
    /// 64-bit words of the record, header included.
    std::uint64_t words = 0;
};

/// Reads one record's packed header word from a block.
perf_record_header_t read_perf_record_header(codec::byte_cursor_t& block);

/// The words of one packed ring-buffer record: a block cursor and the record's words still to
/// read, counting the header, which was read before. Each word is one packed integer.
class perf_record_cursor_t {
public:
    /// bytes is the block cursor just after the header; words is the header's word count.
    perf_record_cursor_t(const codec::byte_cursor_t& bytes, std::uint64_t words) noexcept
        : bytes_(bytes), remaining_(words)
    {
    }

    /// Words the record still holds after the header.
    [[nodiscard]] std::uint64_t words_left() const noexcept { return remaining_ > 1 ? remaining_ - 1 : 0; }
    [[nodiscard]] bool has_words() const noexcept { return remaining_ > 1; }

    /// The next word; codec error 2 "perf-record-parser" when the record has none left.
    std::uint64_t read_word()
    {
        if (remaining_ <= 1) [[unlikely]] {
            throw_record_too_short();
        }
        --remaining_;
        // Most words are small: take one-byte encodings here, the rest through the full reader.
        const std::byte* p = bytes_.position;
        if (p >= bytes_.begin && p < bytes_.end) [[likely]] {
            const auto b = static_cast<std::uint8_t>(*p);
            if (b < 0x80) {
                bytes_.position = p + 1;
                return (b & 0x40) != 0 ? (std::uint64_t{b} | ~std::uint64_t{0x7F}) : std::uint64_t{b};
            }
        }
        return static_cast<std::uint64_t>(codec::read_packed_int(perf_record_value_context, bytes_));
    }

    /// Reads and drops every remaining word, then checks that the record consumed bytes
    /// ("end_offset > start_offset"). Returns the record's packed size in bytes.
    std::uint64_t skip_rest(std::uint64_t start_offset);

    /// A char array: bytes of the remaining words, lowest first, up to the first 0 byte or the
    /// last word. The string form reuses out's storage.
    void read_string(std::string& out);
    std::string read_string();

    /// A {uint32 size; bytes} field; codec error 2 "perf-record-parser" when words run out.
    /// The vector form reuses out's storage; skip_bytes walks the field and keeps nothing.
    void read_bytes(std::vector<std::byte>& out);
    std::vector<std::byte> read_bytes();
    void skip_bytes();

    /// Offset of the next byte from the start of the block.
    [[nodiscard]] std::uint64_t offset() const noexcept { return bytes_.offset(); }

    /// The block cursor at the next byte.
    [[nodiscard]] const codec::byte_cursor_t& bytes() const noexcept { return bytes_; }

private:
    [[noreturn]] static void throw_record_too_short();

    codec::byte_cursor_t bytes_;
    std::uint64_t remaining_;
};

}
