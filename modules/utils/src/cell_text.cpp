#include "cell_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace corvane::trelvis {

std::string cell_text(const analysis::report::cell_value_t& cell, std::string_view empty_text)
{
    std::string text;
    append_cell_text(text, cell, empty_text);
    return text;
}

void append_cell_text(std::string& out, const analysis::report::cell_value_t& cell, std::string_view empty_text)
{
    switch (cell.type()) {
        case analysis::report::cell_value_t::type_t::integer: {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof(digits), cell.integer()).ptr;
            out.append(digits, end);
            return;
        }
        case analysis::report::cell_value_t::type_t::floating_point: {
            // The conversion an output stream makes of a double with its default flags and
            // precision, without building a stream per cell; the program keeps the C locale.
            // Six significant digits take at most 13 characters ("-1.23457e+308").
            char digits[32];
            const int length = std::snprintf(digits, sizeof(digits), "%.*g", 6, cell.floating_point());
            if (length > 0) {
                out.append(digits, std::min(static_cast<std::size_t>(length), sizeof(digits) - 1));
            }
            return;
        }
        case analysis::report::cell_value_t::type_t::empty:
            break;
    }
    out.append(empty_text);
}

}
