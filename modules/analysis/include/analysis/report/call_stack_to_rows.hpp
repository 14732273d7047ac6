#pragma once

#include "analysis/report/call_path_row.hpp"
#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/call_paths_result.hpp"
#include "analysis/report/raw_profile_metadata.hpp"

#include <functional>
#include <vector>

namespace corvane::analysis::report {

/// Flattens the call-path trees: one entry per thread, in ascending thread order, with the rows
/// of its tree depth first, each node before its children, children taken in ordered_children
/// order (so a tree whose children were not sorted yields no rows). The thread node itself
/// gives no row.
std::vector<thread_call_paths_t> call_stack_to_rows(const call_paths_t& call_paths, const raw_profile_metadata_t& metadata);

/// Hands the rows of one thread's tree to visit one by one, in the order call_stack_to_rows
/// lists them; a row lives until visit returns. A writer thus never holds the rows of a whole
/// tree at once.
void for_each_call_path_row(const call_path_tree_t& tree,
                            const raw_profile_metadata_t& metadata,
                            const std::function<void(const call_path_row_t&)>& visit);

}
