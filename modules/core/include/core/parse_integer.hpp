#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

/// The digits of an integer text once its sign and base prefix are taken off.
struct integer_prefix_t {
    std::string_view digits;
    bool negative = false;
};

/// Examines the sign and the base prefix ("0x", "0b", a leading "0" for octal) of text. With
/// base 0 the base is detected and stored in base, and a leading "-" is taken off and reported;
/// with a base given only a leading "+" is skipped. Convert the digits with std::from_chars in
/// the resulting base.
integer_prefix_t parse_integer_prefix(std::string_view text, int& base);

/// The whole text as one integer in base (0 detects it from the prefix, else 2 to 36). With
/// base 0 a leading "-" negates the value in two's complement; with a base given a "-" is an
/// invalid character. Throws std::system_error (generic category, the text as context) when
/// the text is not exactly one number or the value does not fit 64 bits.
std::uint64_t parse_integer(std::string_view text, int base);

/// The whole text as one decimal unsigned 32-bit number, optionally preceded by "+". Throws as
/// parse_integer.
std::uint32_t parse_unsigned(std::string_view text);

}
