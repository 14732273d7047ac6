#include "cell_text.hpp"

#include <sstream>

namespace corvane::trelvis {

std::string cell_text(const analysis::report::cell_value_t& cell, std::string_view empty_text)
{
    switch (cell.type()) {
        case analysis::report::cell_value_t::type_t::integer:
            return std::to_string(cell.integer());
        case analysis::report::cell_value_t::type_t::floating_point: {
            std::ostringstream text;
            text << cell.floating_point();
            return text.str();
        }
        case analysis::report::cell_value_t::type_t::empty:
            break;
    }
    return std::string(empty_text);
}

}
