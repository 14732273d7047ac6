#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

/// A number field of a trace marker or an ftrace text line: the whole text as an unsigned 32-bit
/// number in base (0 detects it from the prefix as parse_integer_prefix does, else 2 to 36).
/// With a base given only a leading "+" is skipped; with base 0 a leading "-" negates the value
/// in two's complement. An empty text, a stray character or a value beyond 32 bits gives no
/// value: marker fields are dropped, never reported.
std::optional<std::uint32_t> parse_marker_integer(std::string_view text, int base);

}
