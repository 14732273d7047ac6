#pragma once

#include "debug_context.hpp"
#include "line_row.hpp"

#include "image_metadata/sources_xml.hpp"

#include <functional>
#include <vector>

namespace corvane::elfdwarf::detail {

/// The rows of every compile unit's line table in table order, files interned in the source
/// table. A unit of a split-DWARF file contributes its skeleton's own table; no other file is
/// opened. Throws exception_t for DWARF errors and cancel_exception_t when cancelled.
std::vector<line_row_t> extract_line_info(const debug_context_t* context,
                                          const std::function<bool()>& is_cancelled,
                                          analysis::images::source_table_t& sources,
                                          bool read_debug_info);

}
