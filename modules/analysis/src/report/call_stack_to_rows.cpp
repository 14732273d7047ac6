#include "analysis/report/call_stack_to_rows.hpp"

#include "analysis/report/make_sorted_functions_row.hpp"

#include "core/assertion_failure.hpp"

#include <vector>

namespace corvane::analysis::report {

namespace {

struct pending_row_t {
    const call_stack_node_t* parent;
    const call_stack_node_t* node;
    std::uint64_t uid;
    std::uint64_t depth;
};

/// Pushes the ordered children of parent from last to first, so that the first pops first.
void push_children(std::vector<pending_row_t>& stack, const call_stack_node_t& parent, std::uint64_t depth)
{
    const call_stack_children_t& children = parent.children;
    for (auto uid = parent.ordered_children.rbegin(); uid != parent.ordered_children.rend(); ++uid) {
        const auto it = children.find(*uid);
        CORVANE_CHECK(it != children.end());
        const call_stack_node_t* child = it->second.get();
        CORVANE_CHECK(child != nullptr);
        stack.push_back({&parent, child, *uid, depth});
    }
}

}

std::vector<thread_call_paths_t> call_stack_to_rows(const call_stack_children_t& root,
                                                    const raw_profile_metadata_t& metadata)
{
    std::vector<thread_call_paths_t> result;
    result.reserve(root.size());
    for (const auto& [thread_uid, node] : root) {
        CORVANE_CHECK(node != nullptr);
        thread_call_paths_t& thread = result.emplace_back();
        thread.thread_uid = thread_uid;
        for_each_call_path_row(*node, metadata, [&](const call_path_row_t& row) { thread.rows.push_back(row); });
    }
    return result;
}

void for_each_call_path_row(const call_stack_node_t& thread_node,
                            const raw_profile_metadata_t& metadata,
                            const std::function<void(const call_path_row_t&)>& visit)
{
    // An explicit stack, so that deep call stacks do not deepen this call.
    std::vector<pending_row_t> stack;
    push_children(stack, thread_node, 0);
    while (!stack.empty()) {
        const pending_row_t entry = stack.back();
        stack.pop_back();
        visit({make_sorted_functions_row(metadata, profile::global_symbol_uid_t(entry.uid)),
               entry.node->self_values,
               entry.node->total_values,
               entry.node,
               entry.parent,
               entry.depth});
        push_children(stack, *entry.node, entry.depth + 1);
    }
}

}
