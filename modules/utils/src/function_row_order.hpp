#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/call_paths_result.hpp"
#include "utils/sorted_functions_table.hpp"

#include <vector>

namespace corvane::trelvis {

/// The functions of the table, the unknown one (uid 0) included, ordered by the cell of column 0,
/// greatest first, equal (or incomparable) cells by ascending uid. Without columns the order
/// is by uid alone.
std::vector<analysis::profile::global_symbol_uid_t> function_row_order(
    const analysis::report::functions_table_t& functions,
    const sorted_functions_table_t& table);

}
