#pragma once

#include "analysis/report/call_stack_node.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvane::analysis::report::test {

/// Adds one sample to a tree the way the call-path builder does: frames from the outermost
/// caller to the innermost, values added to the node reached.
inline call_stack_node_t& add_sample(call_stack_children_t& root,
                                     std::uint64_t thread,
                                     std::initializer_list<std::uint64_t> outer_to_inner,
                                     std::initializer_list<counter_value_t> values)
{
    call_stack_node_t* node = &call_stack_node_t::get_or_add_child(root, thread);
    for (const std::uint64_t uid : outer_to_inner) {
        node = &call_stack_node_t::get_or_add_child(node->children, uid);
    }
    if (node->self_values.size() < values.size()) {
        node->self_values.resize(values.size(), 0);
    }
    std::size_t i = 0;
    for (const counter_value_t value : values) {
        node->self_values[i++] += value;
    }
    return *node;
}

/// The node at a path of uids below a map; nullptr when a step is missing.
inline const call_stack_node_t* find_node(const call_stack_children_t& root, std::initializer_list<std::uint64_t> path)
{
    const call_stack_children_t* children = &root;
    const call_stack_node_t* node = nullptr;
    for (const std::uint64_t uid : path) {
        const auto it = children->find(uid);
        if (it == children->end()) {
            return nullptr;
        }
        node = it->second.get();
        children = &node->children;
    }
    return node;
}

}
