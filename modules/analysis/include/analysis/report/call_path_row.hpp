#pragma once

#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/counter_value.hpp"
#include "analysis/report/sorted_functions_row.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::analysis::report {

/// One printable line of a call-path table; views into the tree and the profile metadata.
struct call_path_row_t {
    sorted_functions_row_t labels;
    std::span<const counter_value_t> self;
    std::span<const counter_value_t> total;
    call_path_tree_t::index_t node = call_path_tree_t::thread_node;
    /// The thread node for the first level.
    call_path_tree_t::index_t parent = call_path_tree_t::thread_node;
    /// 0 for a child of the thread node, one more per level.
    std::uint64_t depth = 0;
};

/// The rows of one thread node, in pre-order.
struct thread_call_paths_t {
    std::uint64_t thread_uid = 0;
    std::vector<call_path_row_t> rows;
};

}
