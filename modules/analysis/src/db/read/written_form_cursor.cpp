/*
 * Reads numbers and quoted attribute values off the front of rest_, the text still to be parsed,
 * and removes what it has read, so calls must follow the order of the text. Signed numbers go
 * through the unsigned reader, while values are decoded straight into the caller's text_writer_t.
 * A false result may leave rest_ partly consumed and the output partly written; nothing is rolled
 * back.
 */
#include "analysis/db/read/written_form_cursor.hpp"

#include <array>
#include <limits>
#include <utility>

namespace corvane::analysis::db::read {
namespace {

/// The bytes that end a plain run of an attribute value.
constexpr std::array<bool, 256> value_stops = [] {
    std::array<bool, 256> stops{};
    for (const char c : std::string_view("\"&<>'\r")) {
        stops[static_cast<unsigned char>(c)] = true;
    }
    return stops;
}();

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

}

bool written_form_cursor_t::read_decimal(std::uint64_t& value) noexcept
{
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::size_t n = 0;
    for (value = 0; n < rest_.size() && is_digit(rest_[n]); ++n) {
        const auto digit = static_cast<std::uint64_t>(rest_[n] - '0');
        // Tests before multiplying, so the sum cannot wrap: after 1844674407370955161 a digit 5
        // still fits and gives the 64-bit maximum, while a 6 is refused.
        if (value > (max - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    rest_.remove_prefix(n);
    return n > 0;
}

bool written_form_cursor_t::read_signed_decimal(std::int64_t& value) noexcept
{
    const bool negative = skip("-");
    std::uint64_t magnitude = 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A minus sign allows a magnitude one larger, so -9223372036854775808 is accepted and the same
    // digits without the sign are not.
    if (!read_decimal(magnitude) || magnitude > max + (negative ? 1 : 0)) {
        return false;
    }
    // Two's complement negation of the magnitude gives the minimum as well.
    value = static_cast<std::int64_t>(negative ? ~magnitude + 1 : magnitude);
    return true;
}

bool written_form_cursor_t::read_hexadecimal(std::uint64_t& value) noexcept
{
    std::size_t n = 0;
    for (value = 0; n < rest_.size() && n < 16; ++n) {
        const char c = rest_[n];
        const int digit = is_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            break;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    rest_.remove_prefix(n);
    // The number has to run up to a quote or the end of the text, so a 17th digit or an upper-case
    // letter makes the read fail.
    return n > 0 && (rest_.empty() || rest_[0] == '"');
}

bool written_form_cursor_t::read_value(text_writer_t& out, std::size_t& size) noexcept
{
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
    const char* const start = out.at;
    for (;;) {
        std::size_t stop = 0;
        while (stop < rest_.size() && !value_stops[static_cast<unsigned char>(rest_[stop])]) {
            ++stop;
        }
        if (stop == rest_.size()) {
            return false;
        }
        out.append(rest_.data(), stop);
        rest_.remove_prefix(stop);
        if (rest_[0] == '"') {
            rest_.remove_prefix(1);
            // Counts decoded bytes without the closing quote, so an entity adds one byte, not its
            // written length.
            size = static_cast<std::size_t>(out.at - start);
            return true;
        }
        // The other stops, an apostrophe, an angle bracket or a carriage return, are refused when
        // they stand unescaped.
        if (rest_[0] != '&') {
            return false;
        }
        bool known = false;
        for (const auto& [entity, character] : entities) {
            if (skip(entity)) {
                out.push_back(character);
                known = true;
                break;
            }
        }
        if (!known) {
            return false;
        }
    }
}

}
