#pragma once

#include "analysis/report/call_path_row.hpp"
#include "analysis/report/report_column.hpp"
#include "analysis/report/sorted_functions_row.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace corvane::trelvis {

/// The text between double quotes, each double quote inside doubled so that a name holding one
/// stays one field; nothing at all for an empty text.
std::ostream& write_csv_quoted(std::ostream& os, std::string_view text);
void append_csv_quoted(std::string& out, std::string_view text);

/// The quoted header of a column: group, ": " and title (the title alone without a group),
/// followed by the suffix. No separator follows.
std::ostream& write_csv_column_header(std::ostream& os,
                                      const analysis::report::report_column_t& column,
                                      std::string_view suffix);

/// Three cells: the image, the symbol (placeholders when either is unknown) and the
/// inlined-from name (nothing when there is none); no separator follows the last.
std::ostream& write_csv_location(std::ostream& os, const analysis::report::sorted_functions_row_t& labels);
std::ostream& write_csv_location(std::ostream& os, const analysis::report::call_path_row_t& row);
/// The same cells appended to a buffer.
void append_csv_location(std::string& out, const analysis::report::sorted_functions_row_t& labels);

}
