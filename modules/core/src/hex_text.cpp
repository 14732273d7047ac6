/*
 * Formats a number as lower-case hexadecimal: 255 becomes "0xff".
 */
#include "core/hex_text.hpp"

#include <cstdio>

namespace corvane {

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}
