#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/cell_value.hpp"
#include "analysis/report/report_column.hpp"
#include "analysis/report/sorted_functions_row.hpp"

#include <cstddef>
#include <functional>
#include <span>

namespace corvane::trelvis {

/// The hot-functions view of a report, as the functions printers see it.
struct sorted_functions_table_t {
    /// The functions in output order.
    std::span<const analysis::profile::global_symbol_uid_t> row_uids;
    /// Every column of the report, indexed by report column index.
    std::span<const analysis::report::report_column_t> columns;
    std::function<analysis::report::cell_value_t(analysis::profile::global_symbol_uid_t, std::size_t column_index)>
        value_of;
    std::function<analysis::report::sorted_functions_row_t(analysis::profile::global_symbol_uid_t)> labels_of;
};

}
