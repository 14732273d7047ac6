#pragma once

#include "elfdwarf/file.hpp"

#include <string>

namespace corvane::elfdwarf::detail {

/// Throws exception_t for what LLVM's DWARF context would not survive or would over-allocate
/// for: a relocation table that LLVM cannot walk (it walks them all for the debug and frame sections) or whose
/// symbols lie outside their table, and a compressed section claiming more bytes than its
/// compressed data can expand to.
void check_debug_sections(const file_t& file, const std::string& log_name);

}
