#pragma once

#include "line_row.hpp"

#include <functional>
#include <vector>

namespace corvane::elfdwarf::detail {

/// Sorts the rows by start address (stable) and merges them in place into address ranges:
/// neighbours with one file and line become one range, a row without file or line closes the
/// range before it, an end of sequence closes the range and is replaced by the next valid row,
/// an open last range reaches to the end of the address space. Throws cancel_exception_t when
/// is_cancelled turns true.
void compact_line_rows(std::vector<line_row_t>& rows, const std::function<bool()>& is_cancelled);

}
