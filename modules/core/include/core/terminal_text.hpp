#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace corvane {

/// Writes text that came from outside (paths, process, thread and symbol names) so that it can
/// neither split a line nor steer the terminal: C0 control characters (the line feed too), DEL
/// and bytes that are not part of well-formed UTF-8 are written as \xNN; the C1 controls and
/// the Unicode bidirectional embeddings, overrides and isolates (U+202A..U+202E,
/// U+2066..U+2069) as \u{NNNN}. Everything else is copied as it is.
void write_terminal_text(std::ostream& out, std::string_view text);

/// Appends the text as write_terminal_text writes it, for writers that build a line in a buffer.
void append_terminal_text(std::string& out, std::string_view text);

/// The text as write_terminal_text writes it.
std::string terminal_text(std::string_view text);

}
