/*
 * Parses a complete text as an unsigned 64-bit number, refusing signs, trailing characters and
 * overflow.
 */
#include "parse_address.hpp"

#include <charconv>

namespace corvane::analysis::tools {

std::optional<std::uint64_t> parse_address(std::string_view text)
{
    // A bare "0x" is too short to count as hexadecimal and fails at the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* const first = text.data() + (hex ? 2 : 0);
    const char* const last = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (error != std::errc{} || end != last || first == last) {
        return std::nullopt;
    }
    return value;
}

}
