#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::analysis::db::read {

/// Writes decoded text to a place with room for it, moving past what it wrote.
struct text_writer_t {
    char* at;

    void append(const char* text, std::size_t size) noexcept
    {
        std::memcpy(at, text, size);
        at += size;
    }
    void push_back(char c) noexcept { *at++ = c; }
};

/// Reads a metadata file in the one form its writer gives it, without building a document: the
/// caller skips the exact texts the writer puts between values, and the values are read as the
/// writer prints them. Anything else (other spacing or order, comments, other entities, a
/// carriage return the XML library would turn into a newline, a number the document reader would
/// read otherwise) makes a read fail, and the caller leaves the file to the document reader.
class written_form_cursor_t {
public:
    explicit written_form_cursor_t(std::string_view bytes) noexcept : rest_(bytes) {}

    std::string_view rest() const noexcept { return rest_; }

    bool skip(std::string_view text) noexcept
    {
        if (!rest_.starts_with(text)) {
            return false;
        }
        rest_.remove_prefix(text.size());
        return true;
    }

    /// The decimal digits of a number that fits 64 bits; fails on a larger one.
    bool read_decimal(std::uint64_t& value) noexcept;

    /// An optional minus sign and the digits of a number that fits a 64-bit signed one.
    bool read_signed_decimal(std::int64_t& value) noexcept;

    /// 1 to 16 lower-case hexadecimal digits, as the writer gives them, followed by a quote.
    bool read_hexadecimal(std::uint64_t& value) noexcept;

    /// An attribute value up to its closing quote, with the writer's five entities, appended to
    /// out; size is the number of bytes appended, never more than were read.
    bool read_value(text_writer_t& out, std::size_t& size) noexcept;

private:
    std::string_view rest_;
};

}
