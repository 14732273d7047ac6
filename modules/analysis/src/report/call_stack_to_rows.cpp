#include "analysis/report/call_stack_to_rows.hpp"

#include "analysis/report/make_sorted_functions_row.hpp"

#include "core/assertion_failure.hpp"

#include <vector>

namespace corvane::analysis::report {

namespace {

using index_t = call_path_tree_t::index_t;

struct pending_row_t {
    index_t parent;
    index_t node;
    std::uint64_t depth;
};

/// Pushes the ordered children of parent from last to first, so that the first pops first.
void push_children(std::vector<pending_row_t>& stack, const call_path_tree_t& tree, index_t parent, std::uint64_t depth)
{
    const std::span<const index_t> ordered = tree.ordered_children(parent);
    for (auto child = ordered.rbegin(); child != ordered.rend(); ++child) {
        stack.push_back({parent, *child, depth});
    }
}

}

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
    // An explicit stack, so that deep call stacks do not deepen this call.
    std::vector<pending_row_t> stack;
    push_children(stack, tree, call_path_tree_t::thread_node, 0);
    while (!stack.empty()) {
        const pending_row_t entry = stack.back();
        stack.pop_back();
        visit({make_sorted_functions_row(metadata, profile::global_symbol_uid_t(tree.uid(entry.node))),
               tree.self_values(entry.node),
               tree.total_values(entry.node),
               entry.node,
               entry.parent,
               entry.depth});
        push_children(stack, tree, entry.node, entry.depth + 1);
    }
}

}
