#pragma once

#include "analysis/report/call_path_memory.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::analysis::report {

class call_path_arena_t;

/// The call-path tree of one thread (or, inverted, of the whole system), built once by a
/// call_path_arena_t: a function reached through the chain of its callers (or, in the bottom-up
/// view, of its callees) is a node, with the values of the samples whose stack ended there.
/// Nodes are numbered breadth first from the thread node (0); the children of a node are
/// consecutive nodes in ascending uid order, so a node costs a few words and its values one
/// stretch of a column array, and the whole tree is a handful of arrays: on the heap, or in a
/// call_path_memory_t that the trees of one table share.
class call_path_tree_t {
public:
    using index_t = std::uint32_t;
    static constexpr index_t thread_node = 0;
    static constexpr index_t none = ~index_t{0};

    /// The thread node alone, without values.
    call_path_tree_t();

    std::size_t size() const noexcept { return nodes_.size(); }
    /// The symbol uid of a node; 0 for the thread node.
    std::uint64_t uid(index_t node) const { return nodes_.at(node).uid; }
    /// The first of the node's children; they are first_child .. first_child + child_count - 1.
    index_t first_child(index_t node) const { return nodes_.at(node).first_child; }
    index_t child_count(index_t node) const { return nodes_.at(node).child_count; }
    /// The child with this uid, none when the node has none.
    index_t find_child(index_t node, std::uint64_t uid) const;

    /// self_width() values where a sample landed on the node, else none.
    std::span<const counter_value_t> self_values(index_t node) const;
    std::size_t self_width() const noexcept { return self_width_; }
    /// After compute_totals: the count values of self_values (0 where it has none) plus the
    /// total_values of every child; empty before.
    std::span<const counter_value_t> total_values(index_t node) const;
    /// After compute_totals: 0 without children, else 1 + the greatest child height. Kept for
    /// the thread node, else found level by level, a few steps per level.
    std::uint64_t height(index_t node) const;

    /// Fills the totals of every node.
    void compute_totals(std::size_t count);

    /// The node's children in display order; empty for every node until the order was given.
    std::span<const index_t> ordered_children(index_t node) const;
    /// The display order of the node's children, to be rearranged in place: on first use every
    /// node's children stand in uid order.
    std::span<index_t> child_order(index_t node);

private:
    friend class call_path_arena_t;

    struct node_t {
        std::uint64_t uid = 0;
        index_t first_child = 0;
        index_t child_count = 0;
    };

    /// No nodes yet; every array drawn from memory (the heap when null).
    explicit call_path_tree_t(const std::shared_ptr<call_path_memory_t>& memory);

    call_path_vector_t<node_t> nodes_;
    /// Per node, where its self values start in self_values_, or none.
    call_path_vector_t<index_t> self_at_;
    call_path_vector_t<counter_value_t> self_values_;
    std::size_t self_width_ = 0;
    /// total_width_ values per node once computed: written once each, so never zeroed first.
    call_path_vector_t<counter_value_t> totals_;
    std::size_t total_width_ = 0;
    bool has_totals_ = false;
    std::uint32_t thread_height_ = 0;
    /// Indexed like the nodes: entry first_child + k is the node shown k-th among its siblings.
    call_path_vector_t<index_t> order_;
};

}
