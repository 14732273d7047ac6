#pragma once

#include "analysis/report/counter_value.hpp"

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

class call_stack_node_t;

/// Destroys a node and gives its memory back to the resource it came from (a tree's arena,
/// where giving back costs nothing, or the heap): the one its children map uses.
struct call_stack_node_deleter_t {
    void operator()(call_stack_node_t* node) const noexcept;
};

using call_stack_node_ptr_t = std::unique_ptr<call_stack_node_t, call_stack_node_deleter_t>;

/// The children of a node by global symbol uid; at the root of a tree the keys are unique thread
/// ids instead (0 idle, all bits set system-wide), each naming that thread's node. A node's map
/// and the nodes it creates come from the map's memory resource.
using call_stack_children_t = std::pmr::unordered_map<std::uint64_t, call_stack_node_ptr_t>;

/// A node of a call-path tree: a function reached through the chain of its callers (or, in the
/// bottom-up view, of its callees), with the values of the samples whose stack ended there.
class call_stack_node_t {
public:
    /// Like the children, they take their memory from the node's resource.
    using values_t = std::pmr::vector<counter_value_t>;
    using uids_t = std::pmr::vector<std::uint64_t>;

    /// After compute_totals: 0 without children, else 1 + the greatest child height.
    std::uint64_t height = 0;
    call_stack_children_t children;
    /// Per column index; empty until a sample lands here.
    values_t self_values;
    /// After compute_totals: self_values plus the total_values of every child.
    values_t total_values;
    /// The children's uids in display order, filled by the report writer's sort.
    uids_t ordered_children;

    call_stack_node_t() = default;
    /// Its members and the children created under it take their memory from the resource.
    explicit call_stack_node_t(std::pmr::memory_resource* resource)
        : children(resource), self_values(resource), total_values(resource), ordered_children(resource)
    {
    }
    call_stack_node_t(const call_stack_node_t&) = delete;
    call_stack_node_t& operator=(const call_stack_node_t&) = delete;
    /// Releases the subtree without recursion, however deep it is.
    ~call_stack_node_t();

    /// An empty node allocated from the resource, whose children come from it as well.
    static call_stack_node_ptr_t make(std::pmr::memory_resource* resource);

    /// The node under key, created empty when the map has none (from the map's resource).
    static call_stack_node_t& get_or_add_child(call_stack_children_t& children, std::uint64_t key);
    /// The same, a node created here coming from `resource` instead.
    static call_stack_node_t&
    get_or_add_child(call_stack_children_t& children, std::uint64_t key, std::pmr::memory_resource* resource);

    /// Merges the source node and its subtree into this tree upside down: the self values of a
    /// node reached from the source's parent through p1, ..., pk land under this node at
    /// pk, ..., p1. tree_path holds p1 (the source's own uid) on entry and is restored on exit.
    void merge_path(std::vector<std::uint64_t>& tree_path, const call_stack_node_t& source);

    /// Fills total_values (count entries each) and height of this node and its whole subtree.
    void compute_totals(std::size_t count);
};

}
