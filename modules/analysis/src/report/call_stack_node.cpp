#include "analysis/report/call_stack_node.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace corvane::analysis::report {

call_stack_node_t& call_stack_node_t::get_or_add_child(call_stack_children_t& children, std::uint64_t key)
{
    auto it = children.find(key);
    if (it == children.end()) {
        bool inserted = false;
        std::tie(it, inserted) = children.emplace(key, std::make_unique<call_stack_node_t>());
        CORVANE_CHECK(inserted);
    }
    call_stack_node_t* result = it->second.get();
    CORVANE_CHECK(result != nullptr);
    return *result;
}

void call_stack_node_t::merge_path(std::vector<std::uint64_t>& tree_path, const call_stack_node_t& source)
{
    CORVANE_CHECK(!tree_path.empty());
    if (!source.self_values.empty()) {
        call_stack_node_t* node = this;
        for (auto uid = tree_path.rbegin(); uid != tree_path.rend(); ++uid) {
            std::unique_ptr<call_stack_node_t>& child = node->children[*uid];
            if (!child) {
                child = std::make_unique<call_stack_node_t>();
            }
            CORVANE_CHECK(child != nullptr);
            node = child.get();
        }
        if (node->self_values.size() < source.self_values.size()) {
            node->self_values.resize(source.self_values.size(), 0);
        }
        for (std::size_t i = 0; i < source.self_values.size(); ++i) {
            node->self_values[i] += source.self_values[i];
        }
    }
    for (const auto& [uid, child] : source.children) {
        CORVANE_CHECK(child != nullptr);
        tree_path.push_back(uid);
        merge_path(tree_path, *child);
        tree_path.pop_back();
    }
}

void call_stack_node_t::compute_totals(std::size_t count)
{
    total_values.assign(self_values.begin(),
                        self_values.begin() + static_cast<std::ptrdiff_t>(std::min(count, self_values.size())));
    total_values.resize(count, 0);
    height = 0;
    for (const auto& [uid, child] : children) {
        CORVANE_CHECK(child != nullptr);
        child->compute_totals(count);
        height = std::max(height, child->height + 1);
        for (std::size_t i = 0; i < count; ++i) {
            total_values[i] += child->total_values[i];
        }
    }
}

}
