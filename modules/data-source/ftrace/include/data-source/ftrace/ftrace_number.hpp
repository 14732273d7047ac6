#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::ds::ftrace {

// Numbers in the argument texts of text ftrace lines, with the base taken from the prefix
// ("0x"/"0X" hexadecimal, "0b"/"0B" binary, a leading 0 octal, else decimal) after an optional
// sign; a '-' negates in two's complement. The whole text must be the number; anything else,
// the empty text included, gives none.

/// A number whose digits fit 32 bits.
std::optional<std::uint32_t> parse_ftrace_u32(std::string_view text) noexcept;

/// A number whose digits fit 64 bits, read as signed.
std::optional<std::int64_t> parse_ftrace_i64(std::string_view text) noexcept;

/// The value a counter's pattern captured: a signed decimal number, or failing that an unsigned
/// one after an optional '+', read as signed; else none.
std::optional<std::int64_t> parse_ftrace_decimal(std::string_view text) noexcept;

}
