#pragma once

#include "line_row.hpp"

#include "elfdwarf/file.hpp"
#include "elfdwarf/spare_workers.hpp"

#include "image_metadata/sources_xml.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {

/// What extract_line_info followed by compact_line_rows gives for the debug file (sources
/// numbered alike), read on several threads over stretches of compile units, each stretch
/// through a DWARF context of its own whose line tables go once read. None when anything was out
/// of the ordinary (an error or a warning of a context, a failure, a file whose contexts are
/// costly): then the table is untouched, and the rows are read through the image's own context,
/// which reports what it meets. Throws cancel_exception_t when cancelled.
std::optional<std::vector<line_row_t>> extract_line_info_shared(const file_t& debug_file,
                                                                const std::string& log_name,
                                                                const std::function<bool()>& is_cancelled,
                                                                analysis::images::source_table_t& sources,
                                                                spare_workers_t& spare,
                                                                std::uint64_t stretch_bytes = 0);

}
