#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

/// Whether a line feed in the text is a line end of its own (a log message of several lines)
/// or part of one field (a name in a table row).
enum class line_feed_t { keep, escape };

/// Writes text that came from outside (paths, process, thread and symbol names) so that it can
/// neither split a line nor steer the terminal: C0 control characters (a line feed only when
/// `line_feed` says so), DEL and bytes that are not part of well-formed UTF-8 are written as
/// \xNN; the C1 controls and the Unicode bidirectional embeddings, overrides and isolates
/// (U+202A..U+202E, U+2066..U+2069) as \u{NNNN}. Everything else is copied as it is.
void write_terminal_text(std::ostream& out, std::string_view text, line_feed_t line_feed = line_feed_t::escape);

/// The text as write_terminal_text writes it.
std::string terminal_text(std::string_view text, line_feed_t line_feed = line_feed_t::escape);

}
