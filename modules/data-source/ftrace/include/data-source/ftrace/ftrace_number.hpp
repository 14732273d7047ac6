#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::ds::ftrace {

/// How the kernel's text trace wrote a field's number.
enum class ftrace_digits_t {
    /// As printf's decimal conversions write it, zero-padded ones ("%03d" gives "010") included;
    /// hexadecimal after "0x"/"0X", binary after "0b"/"0B".
    kernel,
    /// Octal digits, with or without a leading 0: the event's print format writes it with %o.
    octal,
};

// Numbers in the argument texts of text ftrace lines, after an optional sign, read by their
// digits (above); a '-' negates. The whole text must be the number; anything else, the empty
// text included, gives none.

/// A number whose digits fit 32 bits; a '-' negates in two's complement.
std::optional<std::uint32_t> parse_ftrace_u32(std::string_view text,
                                              ftrace_digits_t digits = ftrace_digits_t::kernel) noexcept;

/// A number in the signed 64-bit range.
std::optional<std::int64_t> parse_ftrace_i64(std::string_view text,
                                             ftrace_digits_t digits = ftrace_digits_t::kernel) noexcept;

/// The value a counter's pattern captured: a signed decimal number, or failing that an unsigned
/// one after an optional '+', read as signed; else none.
std::optional<std::int64_t> parse_ftrace_decimal(std::string_view text) noexcept;

}
