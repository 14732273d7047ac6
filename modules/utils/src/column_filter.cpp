/*
 * Supplies the predicates by which the table writers choose their columns.
 */
#include "utils/column_filter.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::trelvis {

column_filter_t show_all_columns()
{
    return [](std::size_t) { return true; };
}

column_filter_t column_filter(std::span<const counter_value_t> column_totals,
                              std::span<const analysis::report::report_column_t> columns)
{
    return [column_totals, columns](std::size_t column_index) {
        // The zero total is tested first, so it hides even a column marked visible by default; an
        // index past the totals goes straight to the flag.
        if (column_index < column_totals.size() && column_totals[column_index] == 0) {
            return false;
        }
        CORVANE_CHECK(column_index < columns.size());
        return columns[column_index].visible_by_default;
    };
}

}
