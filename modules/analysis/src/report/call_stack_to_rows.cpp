/*
 * Flattens call-path trees into rows, thread by thread. One function walks a tree and hands each
 * node to a visitor as a finished row; the other starts a result entry for each thread and passes
 * a visitor that appends copies of the rows to it.
 */
#include "analysis/report/call_stack_to_rows.hpp"

#include "analysis/report/make_sorted_functions_row.hpp"

#include "core/assertion_failure.hpp"

#include <vector>

namespace corvane::analysis::report {

std::vector<thread_call_paths_t> call_stack_to_rows(const call_paths_t& call_paths, const raw_profile_metadata_t& metadata)
{
    std::vector<thread_call_paths_t> result;
    result.reserve(call_paths.threads.size());
    for (const auto& [thread_uid, tree] : call_paths.threads) {
        thread_call_paths_t& thread = result.emplace_back();
        thread.thread_uid = thread_uid;
        for_each_call_path_row(tree, metadata, [&](const call_path_row_t& row) { thread.rows.push_back(row); });
    }
    return result;
}

void for_each_call_path_row(const call_path_tree_t& tree,
                            const raw_profile_metadata_t& metadata,
                            const std::function<void(const call_path_row_t&)>& visit)
{
    for_each_call_path_node(tree, [&](call_path_tree_t::index_t node, call_path_tree_t::index_t parent, std::uint64_t depth) {
        // The row is a temporary that lives only for this call, so a visitor that wants to keep it
        // must copy it.
        visit({make_sorted_functions_row(metadata, profile::global_symbol_uid_t(tree.uid(node))),
               tree.self_values(node),
               tree.total_values(node),
               node,
               parent,
               depth});
    });
}

}
