#include "utils/invert_call_stacks.hpp"

#include "analysis/model/unique_thread_id.hpp"

#include "core/assertion_failure.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace corvane::trelvis {

void invert_call_stacks(analysis::report::call_paths_t& call_paths, std::size_t column_count)
{
    using analysis::report::call_stack_node_t;
    analysis::report::call_stack_children_t inverted;
    // The inverted tree gets an arena of its own; the top-down trees' go once it replaces them.
    std::vector<std::unique_ptr<analysis::report::call_paths_t::arena_t>> top_down_arenas = std::move(call_paths.arenas);
    call_paths.arenas.clear();
    call_stack_node_t& root = call_stack_node_t::get_or_add_child(
        inverted, static_cast<std::uint64_t>(unique_thread_id_t::system_wide), call_paths.add_arena());
    std::vector<std::uint64_t> tree_path;
    for (const auto& [thread_uid, thread_node] : call_paths.root) {
        const call_stack_node_t* node = thread_node.get();
        CORVANE_CHECK(node != nullptr);
        for (const auto& [uid, child] : node->children) {
            const call_stack_node_t* caller = child.get();
            CORVANE_CHECK(caller != nullptr);
            tree_path.assign(1, uid);
            root.merge_path(tree_path, *caller);
        }
    }
    root.compute_totals(column_count);
    call_paths.height = root.height;
    call_paths.root = std::move(inverted);
    top_down_arenas.clear();
}

}
