/*
 * Converts text to unsigned integers and throws a system_error when any part of it does not fit.
 * parse_integer_prefix takes off the sign and base marker and settles the base, then convert_all
 * runs from_chars over the remaining digits. parse_unsigned skips the detection and reads decimal
 * only.
 */
#include "core/parse_integer.hpp"

#include "core/assertion_failure.hpp"

#include <charconv>
#include <string>
#include <system_error>

namespace corvane {
namespace {

[[noreturn]] void throw_parse_error(std::errc code, std::string_view text)
{
    throw std::system_error(std::make_error_code(code), std::string(text));
}

// Only digits is converted; text is the caller's full input, kept for the error message.
template <typename T>
T convert_all(std::string_view digits, int base, std::string_view text)
{
    T value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    if (ec != std::errc()) {
        throw_parse_error(ec, text);
    }
    // from_chars stops at the first character that is no digit, so "12x" would otherwise pass as
    // 12.
    if (ptr != end) {
        throw_parse_error(std::errc::invalid_argument, text);
    }
    return value;
}

}

// A base of 0 asks for detection and is overwritten with the result: "0x1F" gives 16 and "1F",
// "0b101" gives 2 and "101", "-017" gives 8, "17" and negative.
integer_prefix_t parse_integer_prefix(std::string_view text, int& base)
{
    if (text.empty()) {
        if (base == 0) {
            base = 10;
        }
        return {};
    }
    // With a given base a minus or an "0x" stays in the digits, where the conversion rejects it.
    if (base != 0) {
        if (text.front() == '+') {
            text.remove_prefix(1);
        }
        return {text, false};
    }

    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t m = text.size();
    // Two characters have no room for a marker and a digit: "07" is octal 7, "0" is decimal, and
    // "0x" leaves "x", which fails to convert.
    if (m <= 2) {
        if (m == 2 && text.front() == '0') {
            base = 8;
            text.remove_prefix(1);
        }
        else {
            base = 10;
        }
    }
    else if (text.front() == '0') {
        if (text[1] == 'x' || text[1] == 'X') {
            base = 16;
            text.remove_prefix(2);
        }
        else if (text[1] == 'b' || text[1] == 'B') {
            base = 2;
            text.remove_prefix(2);
        }
        else {
            base = 8;
            text.remove_prefix(1);
        }
    }
    else {
        base = 10;
    }
    return {text, negative};
}

std::uint64_t parse_integer(std::string_view text, int base)
{
    CORVANE_CHECK(base == 0 || (base >= 2 && base <= 36));
    // Must be noted first, as the next call overwrites base.
    const bool detect = base == 0;
    const auto [digits, negative] = parse_integer_prefix(text, base);
    const auto value = convert_all<std::uint64_t>(digits, base, text);
    if (detect && negative) {
        // Negates modulo 2^64: "-1" gives the largest value.
        return ~value + 1;
    }
    return value;
}

std::uint32_t parse_unsigned(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    return convert_all<std::uint32_t>(digits, 10, text);
}

}
