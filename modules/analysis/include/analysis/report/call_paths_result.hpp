#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

/// Per function, the summed value of every raw column, and the column totals.
struct functions_table_t {
    std::unordered_map<profile::global_symbol_uid_t, std::vector<counter_value_t>> rows;
    /// One entry per raw column; the totals span of every cell of the report's tables.
    std::vector<counter_value_t> totals;
    /// The number of raw columns, at least 1: the length of a row created for a function.
    std::uint64_t row_width = 1;
};

/// The call-stack tree of every selected thread.
struct call_paths_t {
    /// Thread trees by unique thread id (0 idle, all bits set system-wide), in ascending order.
    std::map<std::uint64_t, call_path_tree_t> threads;
    /// The greatest height among the thread nodes; 0 without threads.
    std::uint64_t height = 0;
};

/// What a report's get_call_paths builds. Both parts are empty when cancellation stopped the
/// build; a report without call stacks (SPE) leaves call_paths empty.
struct call_paths_result_t {
    std::optional<functions_table_t> functions;
    std::optional<call_paths_t> call_paths;
};

}
