/*
 * Turns each call path upside down, so that it starts at the function where samples ended and
 * leads on to its callers. The paths of all threads are merged into one tree under the system_wide
 * id, and this tree replaces the input.
 */
#include "utils/invert_call_stacks.hpp"

#include "analysis/model/unique_thread_id.hpp"
#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_path_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::trelvis {

void invert_call_stacks(analysis::report::call_paths_t& call_paths, std::size_t column_count)
{
    using analysis::report::call_path_tree_t;
    using index_t = call_path_tree_t::index_t;
    // The arena has one width for all trees, so it takes the widest; a narrower tree adds to the
    // first columns only.
    std::size_t width = 0;
    for (const auto& [thread_uid, tree] : call_paths.threads) {
        width = std::max(width, tree.self_width());
    }
    analysis::report::call_path_arena_t inverted(width);
    // Depth first over each tree with the uids from the thread node down; a node where samples
    // ended puts its values under the path read from the node back up to the thread.
    struct pending_t {
        index_t node;
        std::size_t depth;
    };
    std::vector<pending_t> stack;
    std::vector<std::uint64_t> path;
    for (const auto& [thread_uid, tree] : call_paths.threads) {
        stack.assign(1, {call_path_tree_t::thread_node, 0});
        while (!stack.empty()) {
            const pending_t entry = stack.back();
            stack.pop_back();
            // Cuts the path back to the ancestors of this node, dropping what an earlier branch
            // left behind.
            path.resize(entry.depth);
            if (entry.node != call_path_tree_t::thread_node) {
                path.push_back(tree.uid(entry.node));
                const std::span<const counter_value_t> self = tree.self_values(entry.node);
                if (!self.empty()) {
                    index_t node = call_path_tree_t::thread_node;
                    // A path A, B, C with values at C becomes C, B, A, and the values land on the
                    // node of A.
                    for (auto uid = path.rbegin(); uid != path.rend(); ++uid) {
                        node = inverted.child_of(node, *uid);
                    }
                    const std::span<counter_value_t> into = inverted.self_values(node);
                    for (std::size_t i = 0; i < self.size(); ++i) {
                        // Adds instead of assigning, since the same path in two threads ends at
                        // one node.
                        into[i] += self[i];
                    }
                }
            }
            const index_t first = tree.first_child(entry.node);
            for (index_t child = first; child < first + tree.child_count(entry.node); ++child) {
                stack.push_back({child, path.size()});
            }
        }
    }
    analysis::report::call_paths_t result;
    call_path_tree_t& tree =
        result.threads
            .emplace(static_cast<std::uint64_t>(unique_thread_id_t::system_wide),
                     inverted.build(analysis::report::make_call_path_memory()))
            .first->second;
    tree.compute_totals(column_count);
    result.height = tree.height(call_path_tree_t::thread_node);
    // The input is replaced only here, after the last read from its trees.
    call_paths = std::move(result);
}

}
