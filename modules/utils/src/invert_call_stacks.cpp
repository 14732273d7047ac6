#include "utils/invert_call_stacks.hpp"

#include "analysis/model/unique_thread_id.hpp"

#include "core/assertion_failure.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::trelvis {

void invert_call_stacks(analysis::report::call_paths_t& call_paths, std::size_t column_count)
{
    using analysis::report::call_stack_node_t;
    analysis::report::call_paths_t inverted;
    call_stack_node_t& root = call_stack_node_t::get_or_add_child(
        inverted.root, static_cast<std::uint64_t>(unique_thread_id_t::system_wide), inverted.add_arena());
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
    inverted.height = root.height;
    call_paths = std::move(inverted);
}

}
