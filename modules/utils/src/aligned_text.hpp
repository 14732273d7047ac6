#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace corvane::trelvis {

/// The text padded with spaces on the left to width characters; a longer text is never cut.
inline std::ostream& write_right_aligned(std::ostream& os, std::string_view text, std::size_t width)
{
    for (std::size_t n = text.size(); n < width; ++n) {
        os << ' ';
    }
    return os << text;
}

/// The text padded with spaces on the right to width characters; a longer text is never cut.
inline std::ostream& write_left_aligned(std::ostream& os, std::string_view text, std::size_t width)
{
    os << text;
    for (std::size_t n = text.size(); n < width; ++n) {
        os << ' ';
    }
    return os;
}

}
