#pragma once

#include "analysis/report/call_path_row.hpp"
#include "analysis/report/call_stack_node.hpp"
#include "analysis/report/raw_profile_metadata.hpp"

#include <vector>

namespace corvane::analysis::report {

/// Flattens a call-path tree: one entry per thread node, in the root map's iteration order, with
/// the rows of its subtree depth first, each node before its children, children taken in
/// ordered_children order (so a tree whose children were not sorted yields no rows). The thread
/// node itself gives no row.
std::vector<thread_call_paths_t> call_stack_to_rows(const call_stack_children_t& root,
                                                    const raw_profile_metadata_t& metadata);

}
