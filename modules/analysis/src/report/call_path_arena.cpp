#include "call_path_arena.hpp"

#include "core/assertion_failure.hpp"

#include <limits>

namespace corvane::analysis::report {

namespace {

constexpr unsigned initial_slot_bits = 10;
constexpr unsigned recent_path_bits = 13;

}

call_path_arena_t::call_path_arena_t(std::size_t value_count)
    : value_count_(value_count),
      slots_(std::size_t{1} << initial_slot_bits),
      slot_shift_(64 - initial_slot_bits),
      recent_(std::size_t{1} << recent_path_bits)
{
    // Node 0 is the thread node.
    nodes_.push_back({});
}

call_path_arena_t::index_t call_path_arena_t::node_of(std::span<const profile::report_frame_t> frames)
{
    std::uint64_t h = frames.size();
    for (const profile::report_frame_t& frame : frames) {
        h = mix(h * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(frame.key));
    }
    recent_path_t& recent = recent_[h >> (64 - recent_path_bits)];
    if (recent.hash == h && recent.node != none && is_path(recent.node, frames)) {
        return recent.node;
    }
    index_t node = 0;
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        node = child_of(node, static_cast<std::uint64_t>(frame->key));
    }
    recent = {h, node};
    return node;
}

bool call_path_arena_t::is_path(index_t node, std::span<const profile::report_frame_t> frames) const noexcept
{
    for (const profile::report_frame_t& frame : frames) {
        if (node == 0 || nodes_[node].uid != static_cast<std::uint64_t>(frame.key)) {
            return false;
        }
        node = nodes_[node].parent;
    }
    return node == 0;
}

call_path_arena_t::index_t call_path_arena_t::child_of(index_t parent, std::uint64_t uid)
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash(parent, uid) >> slot_shift_);; i = (i + 1) & mask) {
        slot_t& slot = slots_[i];
        if (slot.node == none) {
            CORVANE_CHECK(nodes_.size() < std::numeric_limits<index_t>::max());
            const auto child = static_cast<index_t>(nodes_.size());
            nodes_.push_back({uid, parent, none});
            slot = {uid, parent, child};
            // At most half full, so that probes stay short.
            if (2 * nodes_.size() > slots_.size()) {
                grow_table();
            }
            return child;
        }
        if (slot.uid == uid && slot.parent == parent) {
            return slot.node;
        }
    }
}

void call_path_arena_t::grow_table()
{
    std::vector<slot_t> old(2 * slots_.size());
    old.swap(slots_);
    --slot_shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const slot_t& slot : old) {
        if (slot.node == none) {
            continue;
        }
        auto i = static_cast<std::size_t>(hash(slot.parent, slot.uid) >> slot_shift_);
        while (slots_[i].node != none) {
            i = (i + 1) & mask;
        }
        slots_[i] = slot;
    }
}

std::span<counter_value_t> call_path_arena_t::self_values(index_t node)
{
    node_t& n = nodes_[node];
    if (n.values == none) {
        CORVANE_CHECK(values_.size() <= std::numeric_limits<index_t>::max() - value_count_);
        n.values = static_cast<index_t>(values_.size());
        values_.resize(values_.size() + value_count_, 0);
    }
    return std::span<counter_value_t>(values_).subspan(n.values, value_count_);
}

void call_path_arena_t::build_into(call_stack_node_t& thread_node) const
{
    // A parent always comes before its children, so one pass in node order builds the tree.
    // Each child map is sized once for all its children: no rehash while it fills, and no more
    // buckets than it needs.
    std::vector<index_t> child_counts(nodes_.size(), 0);
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        ++child_counts[nodes_[i].parent];
    }
    std::vector<call_stack_node_t*> built(nodes_.size(), nullptr);
    built[0] = &thread_node;
    thread_node.children.reserve(thread_node.children.size() + child_counts[0]);
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        const node_t& n = nodes_[i];
        call_stack_node_t& node = call_stack_node_t::get_or_add_child(built[n.parent]->children, n.uid);
        if (child_counts[i] != 0) {
            node.children.reserve(node.children.size() + child_counts[i]);
        }
        if (n.values != none) {
            // The thread may already have a tree (from another machine's directory): add to it.
            const auto values = std::span<const counter_value_t>(values_).subspan(n.values, value_count_);
            if (node.self_values.size() < value_count_) {
                node.self_values.resize(value_count_, 0);
            }
            for (std::size_t v = 0; v < value_count_; ++v) {
                node.self_values[v] += values[v];
            }
        }
        built[i] = &node;
    }
}

}
