#pragma once

#include "analysis/report/counter_value.hpp"
#include "analysis/report/report_column.hpp"

#include <cstddef>
#include <functional>
#include <span>

namespace corvane::trelvis {

/// Whether the column of an index is printed.
using column_filter_t = std::function<bool(std::size_t column_index)>;

/// Admits every column ("--all-columns").
column_filter_t show_all_columns();

/// The default choice: a column whose total is 0 is left out; otherwise the column's
/// visible_by_default decides (also for columns beyond the totals, such as derived ones). Both
/// spans must outlive the filter.
column_filter_t column_filter(std::span<const counter_value_t> column_totals,
                              std::span<const analysis::report::report_column_t> columns);

}
