#pragma once

#include "core/codec/byte_cursor.hpp"
#include "core/codec/read_packed_int.hpp"
#include "core/packed_int.hpp"
#include "core/packed_word_bmi2.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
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
        take_word();
        std::uint64_t value;
        if (read_fast(value)) [[likely]] {
            return value;
        }
        return static_cast<std::uint64_t>(codec::read_packed_int(perf_record_value_context, bytes_));
    }

#if defined(__x86_64__) && defined(__GNUC__)
    /// read_word for a processor with BMI2, which the caller has checked: the seven-bit groups
    /// are gathered by one instruction instead of three rounds of shifts and masks.
    [[gnu::target("bmi,bmi2")]] std::uint64_t read_word_bmi2()
    {
        take_word();
        std::uint64_t bytes;
        unsigned length = 0;
        std::uint64_t value = 0;
        if (load8(bytes) && codec::unpack_signed_word_from_eight_bmi2(bytes, length, value)) [[likely]] {
            bytes_.position += length;
            return value;
        }
        return static_cast<std::uint64_t>(codec::read_packed_int(perf_record_value_context, bytes_));
    }
#endif

    /// read_word n times, appending each word to out, with the same checks and errors.
    void read_words(std::uint64_t n, std::vector<std::uint64_t>& out);

    /// Decodes every word the record still holds (words_left() of them) into out and moves past
    /// them, when each is a well-formed word inside the block. Otherwise returns false and leaves
    /// the cursor where it was, for read_word to meet the same words and report what is wrong.
    bool try_read_rest(std::uint64_t* out) noexcept;

    /// Reads a word and drops it, with the checks of read_word.
    void skip_word()
    {
        take_word();
        std::uint64_t length;
        if (word_length_fast(length)) [[likely]] {
            bytes_.position += length;
            return;
        }
        codec::read_packed_int(perf_record_value_context, bytes_);
    }

    /// skip_word n times, with the same checks and errors, many words at a time.
    void skip_words(std::uint64_t n);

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

    void take_word()
    {
        if (remaining_ <= 1) [[unlikely]] {
            throw_record_too_short();
        }
        --remaining_;
    }

    /// The next eight bytes as one little-endian value, when the block still holds them.
    bool load8(std::uint64_t& bytes) const noexcept
    {
        const std::byte* p = bytes_.position;
        if (p < bytes_.begin || p > bytes_.end || bytes_.end - p < 8) {
            return false;
        }
        std::memcpy(&bytes, p, 8);
        if constexpr (std::endian::native == std::endian::big) {
            bytes = __builtin_bswap64(bytes);
        }
        return true;
    }

    /// The byte length of a packed word that ends within the next eight bytes. Longer words, and
    /// words near the block's end, go through the full reader, which also reports their errors.
    bool word_length_fast(std::uint64_t& length) const noexcept
    {
        std::uint64_t bytes;
        if (!load8(bytes)) {
            return false;
        }
        const std::uint64_t last = ~bytes & 0x8080808080808080ull;
        if (last == 0) {
            return false;
        }
        length = static_cast<std::uint64_t>(std::countr_zero(last)) / 8 + 1;
        return true;
    }

    /// Decodes a packed word that ends within the next eight bytes (at most 56 value bits).
    bool read_fast(std::uint64_t& value) noexcept
    {
        std::uint64_t bytes;
        if (!load8(bytes)) {
            return false;
        }
        unsigned length;
        std::uint64_t x;
        if (!codec::unpack_word_from_eight(bytes, length, x)) {
            return false;
        }
        const unsigned bits = 7 * length;
        if ((x >> (bits - 1)) & 1) {
            x |= ~std::uint64_t{0} << bits;
        }
        bytes_.position += length;
        value = x;
        return true;
    }

    codec::byte_cursor_t bytes_;
    std::uint64_t remaining_;
};

}
