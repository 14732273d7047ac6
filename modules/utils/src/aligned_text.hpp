#pragma once

#include "core/terminal_text.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane::trelvis {

// The console tables show names from the profiled machine: every text is written in its
// terminal-safe form, and padded by the length of that form.

/// The text padded with spaces on the left to width characters; a longer text is never cut.
inline std::ostream& write_right_aligned(std::ostream& os, std::string_view text, std::size_t width)
{
    const std::string shown = terminal_text(text);
    for (std::size_t n = shown.size(); n < width; ++n) {
        os << ' ';
    }
    return os << shown;
}

/// The text padded with spaces on the right to width characters; a longer text is never cut.
inline std::ostream& write_left_aligned(std::ostream& os, std::string_view text, std::size_t width)
{
    const std::string shown = terminal_text(text);
    os << shown;
    for (std::size_t n = shown.size(); n < width; ++n) {
        os << ' ';
    }
    return os;
}

/// The text with no padding.
inline std::ostream& write_unaligned(std::ostream& os, std::string_view text)
{
    write_terminal_text(os, text);
    return os;
}

}
