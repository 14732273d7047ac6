#pragma once

#include "analysis/report/cell_value.hpp"

#include <string>
#include <string_view>

namespace corvane::trelvis {

/// An integer cell as a signed decimal, a double cell in an output stream's default form (six
/// significant digits, fixed or exponent as %g chooses), an empty cell as empty_text.
std::string cell_text(const analysis::report::cell_value_t& cell, std::string_view empty_text);

/// Appends cell_text(cell, empty_text) to out, for writers that build their lines in a buffer.
void append_cell_text(std::string& out, const analysis::report::cell_value_t& cell, std::string_view empty_text);

}
