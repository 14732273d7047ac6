#pragma once

#include "analysis/report/call_path_row.hpp"
#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/call_paths_result.hpp"
#include "analysis/report/raw_profile_metadata.hpp"

#include <cstdint>
#include <functional>
#include <span>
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

/// The walk of for_each_call_path_row without the labels: visit(node, parent, depth) for the
/// node of each row in the same order, for a writer that finds its labels its own way.
template <typename Visit>
void for_each_call_path_node(const call_path_tree_t& tree, Visit&& visit)
{
    struct pending_t {
        call_path_tree_t::index_t parent;
        call_path_tree_t::index_t node;
        std::uint64_t depth;
    };
    // An explicit stack, so that deep call stacks do not deepen this call. The ordered children
    // of a node are pushed from last to first, so that the first pops first.
    std::vector<pending_t> stack;
    const auto push_children = [&](call_path_tree_t::index_t parent, std::uint64_t depth) {
        const std::span<const call_path_tree_t::index_t> ordered = tree.ordered_children(parent);
        for (auto child = ordered.rbegin(); child != ordered.rend(); ++child) {
            stack.push_back({parent, *child, depth});
        }
    };
    push_children(call_path_tree_t::thread_node, 0);
    while (!stack.empty()) {
        const pending_t entry = stack.back();
        stack.pop_back();
        visit(entry.node, entry.parent, entry.depth);
        push_children(entry.node, entry.depth + 1);
    }
}

}
