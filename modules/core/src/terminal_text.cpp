#include "core/terminal_text.hpp"

#include <cstdint>

namespace corvane {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

template <typename put_t>
void put_byte_escape(put_t& put, unsigned char byte)
{
    const char escape[] = {'\\', 'x', hex_digits[byte >> 4], hex_digits[byte & 0xf]};
    put(escape, sizeof escape);
}

template <typename put_t>
void put_code_point_escape(put_t& put, std::uint32_t code_point)
{
    const char escape[] = {'\\',
                           'u',
                           '{',
                           hex_digits[(code_point >> 12) & 0xf],
                           hex_digits[(code_point >> 8) & 0xf],
                           hex_digits[(code_point >> 4) & 0xf],
                           hex_digits[code_point & 0xf],
                           '}'};
    put(escape, sizeof escape);
}

bool in(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

/// The length of the well-formed UTF-8 sequence at the start of rest (whose first byte is not
/// ASCII), or 0 when it is not one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t sequence_length(std::string_view rest)
{
    const auto byte = [&rest](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    const auto continued = [&](std::size_t count) {
        if (rest.size() < count) {
            return false;
        }
        for (std::size_t i = 2; i < count; ++i) {
            if (!in(byte(i), 0x80, 0xbf)) {
                return false;
            }
        }
        return true;
    };
    const unsigned char lead = byte(0);
    if (rest.size() < 2) {
        return 0;
    }
    const unsigned char second = byte(1);
    if (in(lead, 0xc2, 0xdf)) {
        return in(second, 0x80, 0xbf) ? 2 : 0;
    }
    if (in(lead, 0xe0, 0xef)) {
        const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        return in(second, low, high) && continued(3) ? 3 : 0;
    }
    if (in(lead, 0xf0, 0xf4)) {
        const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return in(second, low, high) && continued(4) ? 4 : 0;
    }
    return 0;
}

std::uint32_t decode(std::string_view sequence)
{
    const auto byte = [&sequence](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
        case 2: return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
        case 3: return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
        default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
    }
}

bool is_escaped_code_point(std::uint32_t code_point)
{
    return code_point <= 0x9f || (code_point >= 0x202a && code_point <= 0x202e)
           || (code_point >= 0x2066 && code_point <= 0x2069);
}

bool is_plain_ascii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f;
}

/// Hands the escaped form of text to put(data, size) in pieces: runs of bytes copied as they
/// are and escapes, so that a stream and a string buffer share one definition of it.
template <typename put_t>
void put_terminal_text(put_t&& put, std::string_view text)
{
    std::size_t plain_from = 0;
    std::size_t i = 0;
    const auto flush_plain = [&] {
        if (i > plain_from) {
            put(text.data() + plain_from, i - plain_from);
        }
    };
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_plain_ascii(byte)) {
            ++i;
            continue;
        }
        if (byte < 0x80) {
            flush_plain();
            put_byte_escape(put, byte);
            plain_from = ++i;
            continue;
        }
        const std::size_t length = sequence_length(text.substr(i));
        if (length == 0) {
            flush_plain();
            put_byte_escape(put, byte);
            plain_from = ++i;
            continue;
        }
        const std::uint32_t code_point = decode(text.substr(i, length));
        if (is_escaped_code_point(code_point)) {
            flush_plain();
            put_code_point_escape(put, code_point);
            plain_from = i + length;
        }
        i += length;
    }
    flush_plain();
}

}

void write_terminal_text(std::ostream& out, std::string_view text)
{
    put_terminal_text([&out](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); },
                      text);
}

void append_terminal_text(std::string& out, std::string_view text)
{
    put_terminal_text([&out](const char* data, std::size_t size) { out.append(data, size); }, text);
}

std::string terminal_text(std::string_view text)
{
    std::string out;
    append_terminal_text(out, text);
    return out;
}

}
