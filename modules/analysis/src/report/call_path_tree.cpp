/*
 * Answers queries on a call path tree stored as flat arrays, where a node is an index and its
 * children are one stretch sorted by uid. Self values are looked up through an offset per node,
 * while totals form a dense table with one row per node. compute_totals has to run before
 * total_values and height give results. A separate order array lets siblings be rearranged without
 * moving nodes.
 */
#include "analysis/report/call_path_tree.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <numeric>

namespace corvane::analysis::report {

// A default tree still has its thread node, with no values of its own.
call_path_tree_t::call_path_tree_t() : nodes_(1), self_at_(1, none) {}

call_path_tree_t::call_path_tree_t(const std::shared_ptr<call_path_memory_t>& memory)
    : nodes_(call_path_allocator_t<node_t>(memory)),
      self_at_(call_path_allocator_t<index_t>(memory)),
      self_values_(call_path_allocator_t<counter_value_t>(memory)),
      totals_(call_path_allocator_t<counter_value_t>(memory)),
      order_(call_path_allocator_t<index_t>(memory))
{
}

call_path_tree_t::index_t call_path_tree_t::find_child(index_t node, std::uint64_t uid) const
{
    const node_t& parent = nodes_.at(node);
    const auto first = nodes_.begin() + parent.first_child;
    const auto last = first + parent.child_count;
    // With siblings 3, 7 and 9, looking for 8 stops at 9, and the uid comparison below turns that
    // into none.
    const auto it = std::lower_bound(first, last, uid, [](const node_t& n, std::uint64_t u) { return n.uid < u; });
    return it != last && it->uid == uid ? static_cast<index_t>(it - nodes_.begin()) : none;
}

std::span<const counter_value_t> call_path_tree_t::self_values(index_t node) const
{
    const index_t at = self_at_.at(node);
    if (at == none) {
        return {};
    }
    return std::span<const counter_value_t>(self_values_).subspan(at, self_width_);
}

std::span<const counter_value_t> call_path_tree_t::total_values(index_t node) const
{
    CORVANE_CHECK(node < nodes_.size());
    if (!has_totals_) {
        return {};
    }
    return {totals_.data() + node * total_width_, total_width_};
}

// Gives the number of levels below the node, or 0 as long as the totals have not been computed.
std::uint64_t call_path_tree_t::height(index_t node) const
{
    CORVANE_CHECK(node < nodes_.size());
    if (!has_totals_) {
        return 0;
    }
    if (node == thread_node) {
        return thread_height_;
    }
    // Nodes are numbered breadth first, and a node without children has its first child where
    // they would stand: each level under the node is one stretch of nodes, reached from the
    // stretch above through its first and last node.
    std::uint64_t height = 0;
    // Say node 1 has children 3 and 4, and only 3 has a child, 5. The stretch goes from [3, 5) to
    // [5, 6) to the empty [6, 6), so the height is 2.
    std::size_t first = nodes_[node].first_child;
    std::size_t end = first + nodes_[node].child_count;
    while (first < end) {
        ++height;
        const node_t& last = nodes_[end - 1];
        first = nodes_[first].first_child;
        end = std::size_t{last.first_child} + last.child_count;
    }
    return height;
}

void call_path_tree_t::compute_totals(std::size_t count)
{
    // Left unset by the allocator, then written once each.
    totals_.clear();
    totals_.resize(nodes_.size() * count);
    total_width_ = count;
    has_totals_ = true;
    // A count of 5 over 3 self values copies 3 and zeroes 2; a count of 2 leaves the third out.
    const std::size_t own = std::min(count, self_width_);
    // Children come after their parent: one pass from the last node adds every subtree up.
    for (std::size_t i = nodes_.size(); i-- > 0;) {
        counter_value_t* const total = totals_.data() + i * count;
        std::size_t v = 0;
        if (self_at_[i] != none) {
            const counter_value_t* const self = self_values_.data() + self_at_[i];
            for (; v < own; ++v) {
                total[v] = self[v];
            }
        }
        std::fill(total + v, total + count, counter_value_t{0});
        const node_t& n = nodes_[i];
        for (std::size_t c = n.first_child; c < std::size_t{n.first_child} + n.child_count; ++c) {
            const counter_value_t* const child = totals_.data() + c * count;
            for (v = 0; v < count; ++v) {
                total[v] += child[v];
            }
        }
    }
}

// Empty until child_order has been called for some node, so an empty result does not by itself
// mean that there are no children.
std::span<const call_path_tree_t::index_t> call_path_tree_t::ordered_children(index_t node) const
{
    const node_t& n = nodes_.at(node);
    if (order_.empty() || n.child_count == 0) {
        return {};
    }
    return std::span<const index_t>(order_).subspan(n.first_child, n.child_count);
}

std::span<call_path_tree_t::index_t> call_path_tree_t::child_order(index_t node)
{
    const node_t& n = nodes_.at(node);
    if (order_.empty()) {
        // The first request fills in the order for the whole tree, each node at its own index. A
        // caller rearranges node numbers within one stretch, and the sorted nodes themselves stay
        // put.
        order_.resize(nodes_.size());
        std::iota(order_.begin(), order_.end(), index_t{0});
    }
    if (n.child_count == 0) {
        return {};
    }
    return std::span<index_t>(order_).subspan(n.first_child, n.child_count);
}

}
