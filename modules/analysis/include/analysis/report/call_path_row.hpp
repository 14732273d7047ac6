#pragma once

#include "analysis/report/call_stack_node.hpp"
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
    const call_stack_node_t* node = nullptr;
    /// The thread node for the first level.
    const call_stack_node_t* parent = nullptr;
    /// 0 for a child of the thread node, one more per level.
    std::uint64_t depth = 0;
};

/// The rows of one thread node, in pre-order.
struct thread_call_paths_t {
    std::uint64_t thread_uid = 0;
    std::vector<call_path_row_t> rows;
};

}
