#pragma once

#include "core/terminal_text.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane::trelvis {

// The console tables show names from the profiled machine: every text is written in its
// terminal-safe form, and padded by the length of that form. A table line is built in a buffer
// and handed to the stream at once (write_table_line), so that a line costs one write however
// many cells it has.

/// Appends the text padded with spaces on the left to width characters; a longer text is never cut.
inline void append_right_aligned(std::string& line, std::string_view text, std::size_t width)
{
    const std::size_t start = line.size();
    append_terminal_text(line, text);
    const std::size_t shown = line.size() - start;
    if (shown < width) {
        line.insert(start, width - shown, ' ');
    }
}

/// Appends the text padded with spaces on the right to width characters; a longer text is never cut.
inline void append_left_aligned(std::string& line, std::string_view text, std::size_t width)
{
    const std::size_t start = line.size();
    append_terminal_text(line, text);
    const std::size_t shown = line.size() - start;
    if (shown < width) {
        line.append(width - shown, ' ');
    }
}

/// Appends the text with no padding.
inline void append_unaligned(std::string& line, std::string_view text)
{
    append_terminal_text(line, text);
}

/// Ends line with a line feed, writes it with one call and flushes the stream, as std::endl
/// would after the same bytes; the line is left empty for the next one.
inline void write_table_line(std::ostream& os, std::string& line)
{
    line.push_back('\n');
    os.write(line.data(), static_cast<std::streamsize>(line.size()));
    os.flush();
    line.clear();
}

}
