#include "analysis/report/cell_value.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::report {

namespace {

double as_double(const cell_value_t& cell)
{
    return cell.type() == cell_value_t::type_t::integer ? static_cast<double>(cell.integer())
                                                        : cell.floating_point();
}

bool is_valid(cell_value_t::type_t type)
{
    switch (type) {
        case cell_value_t::type_t::empty:
        case cell_value_t::type_t::integer:
        case cell_value_t::type_t::floating_point:
            return true;
    }
    return false;
}

}

bool operator>(const cell_value_t& a, const cell_value_t& b)
{
    if (!is_valid(a.type()) || !is_valid(b.type())) {
        CORVANE_FAIL("Invalid type_t");
    }
    if (a.empty()) {
        return false;
    }
    if (b.empty()) {
        return true;
    }
    if (a.type() == cell_value_t::type_t::integer && b.type() == cell_value_t::type_t::integer) {
        return a.integer() > b.integer();
    }
    // A comparison with a NaN is false, so a NaN ties with everything.
    return as_double(a) > as_double(b);
}

}
