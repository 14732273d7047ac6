/*
 * Puts text in double quotes and escapes what would end the quotes or break the line.
 */
#include "core/quoted_text.hpp"

#include <cstdio>

namespace corvane {

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        }
        else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
        else {
            out += c;
        }
    }
    return out + "\"";
}

}
