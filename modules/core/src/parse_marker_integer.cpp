/*
 * Reads a 32-bit integer by the prefix rules of parse_integer_prefix, but answers malformed or too
 * large text with nullopt instead of an exception.
 */
#include "core/parse_marker_integer.hpp"

#include "core/parse_integer.hpp"

#include <charconv>

namespace corvane {

std::optional<std::uint32_t> parse_marker_integer(std::string_view text, int base)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const integer_prefix_t prefix = parse_integer_prefix(text, base);
    std::uint32_t value = 0;
    const char* const end = prefix.digits.data() + prefix.digits.size();
    const auto [ptr, ec] = std::from_chars(prefix.digits.data(), end, value, base);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    // Wraps modulo 2^32, so "-1" gives 0xffffffff.
    return prefix.negative ? 0u - value : value;
}

}
