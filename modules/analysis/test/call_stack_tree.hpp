#pragma once

#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/call_paths_result.hpp"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace corvane::test {

using analysis::report::call_path_arena_t;
using analysis::report::call_path_tree_t;
using values_t = std::vector<counter_value_t>;

/// A node of a built tree as a test looks at it; a missing node does not exist.
struct node_view_t {
    const call_path_tree_t* tree = nullptr;
    call_path_tree_t::index_t index = call_path_tree_t::none;

    bool exists() const { return tree != nullptr && index != call_path_tree_t::none; }
    values_t self_values() const
    {
        const auto values = tree->self_values(index);
        return {values.begin(), values.end()};
    }
    values_t total_values() const
    {
        const auto values = tree->total_values(index);
        return {values.begin(), values.end()};
    }
    std::uint64_t height() const { return tree->height(index); }
    std::size_t child_count() const { return tree->child_count(index); }
    /// The child with this uid; one that does not exist below a missing node.
    node_view_t child(std::uint64_t uid) const
    {
        return exists() ? node_view_t{tree, tree->find_child(index, uid)} : node_view_t{};
    }
    /// The node at a path of uids below this one.
    node_view_t at(std::initializer_list<std::uint64_t> path) const
    {
        node_view_t node = *this;
        for (const std::uint64_t uid : path) {
            node = node.child(uid);
        }
        return node;
    }
};

/// The thread node of a tree.
inline node_view_t top(const call_path_tree_t& tree)
{
    return {&tree, call_path_tree_t::thread_node};
}

/// Adds one sample to a growing tree the way the call-path builder does: frames from the
/// outermost caller to the innermost, values added to the node reached.
inline call_path_arena_t::index_t add_sample(call_path_arena_t& arena,
                                             std::initializer_list<std::uint64_t> outer_to_inner,
                                             std::initializer_list<counter_value_t> values)
{
    call_path_arena_t::index_t node = call_path_tree_t::thread_node;
    for (const std::uint64_t uid : outer_to_inner) {
        node = arena.child_of(node, uid);
    }
    const auto into = arena.self_values(node);
    if (values.size() > into.size()) {
        throw std::logic_error("more values than the tree's width");
    }
    std::size_t i = 0;
    for (const counter_value_t value : values) {
        into[i++] += value;
    }
    return node;
}

}
