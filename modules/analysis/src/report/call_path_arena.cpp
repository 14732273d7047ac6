/*
 * Collects call paths into a tree that shares common prefixes, then lays it out as a compact
 * call_path_tree_t. node_of turns a list of frames into a node, first through a small cache of
 * recent paths and otherwise step by step through a hash table keyed by parent and uid.
 * self_values gives a node its stretch of one shared value array. build copies the result into
 * breadth-first order, and reset empties the arena for another tree.
 */
#include "analysis/report/call_path_arena.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <limits>

namespace corvane::analysis::report {

namespace {

constexpr unsigned initial_slot_bits = 10;
// 13 bits make 8192 cache entries, each index holding just the last path that hashed to it.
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

void call_path_arena_t::reset()
{
    nodes_.clear();
    nodes_.push_back({});
    slots_.assign(std::size_t{1} << initial_slot_bits, slot_t{});
    slot_shift_ = 64 - initial_slot_bits;
    values_.clear();
    // A new generation makes all cached paths stale without touching them. When the counter wraps
    // to 0, entries from old generations could match again, so the cache is really cleared.
    if (++generation_ == 0) {
        recent_.assign(recent_.size(), recent_path_t{});
        generation_ = 1;
    }
}

// Frames run from the innermost to the outermost, so the walk from the thread node takes them in
// reverse. No frames at all gives node 0.
call_path_arena_t::index_t call_path_arena_t::node_of(std::span<const profile::report_frame_t> frames)
{
    std::uint64_t h = frames.size();
    for (const profile::report_frame_t& frame : frames) {
        h = mix(h * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(frame.key));
    }
    recent_path_t& recent = recent_[h >> (64 - recent_path_bits)];
    // Equal hashes do not prove equal paths, so is_path compares the frames themselves.
    if (recent.hash == h && recent.generation == generation_ && recent.node != none && is_path(recent.node, frames)) {
        return recent.node;
    }
    index_t node = 0;
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        node = child_of(node, static_cast<std::uint64_t>(frame->key));
    }
    recent = {h, node, generation_};
    return node;
}

// Climbs from the node through its parents, one per frame. Reaching node 0 too early or not at all
// means the path has another length.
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
            // Filled in before the table may grow, since grow_table swaps the slots away and
            // rehashes only what they already hold.
            slot = {uid, parent, child};
            // At most half full, so that probes stay short.
            if (2 * nodes_.size() > slots_.size()) {
                // Node 0 has no slot but is counted: 1024 slots grow when the 513th node is added,
                // with 512 slots taken.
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
    spare_slots_.assign(2 * slots_.size(), slot_t{});
    spare_slots_.swap(slots_);
    const std::vector<slot_t>& old = spare_slots_;
    --slot_shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const slot_t& slot : old) {
        if (slot.node == none) {
            continue;
        }
        auto i = static_cast<std::size_t>(hash(slot.parent, slot.uid) >> slot_shift_);
        // The keys are distinct already, so a free slot is all that is looked for.
        while (slots_[i].node != none) {
            i = (i + 1) & mask;
        }
        slots_[i] = slot;
    }
}

// Values are handed out on first request, zeroed. The span is valid only until another node's
// first request, which may move the array.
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

call_path_tree_t call_path_arena_t::build(const std::shared_ptr<call_path_memory_t>& memory)
{
    const std::size_t count = nodes_.size();
    // Each node's children gathered in one array (a parent always comes before its children,
    // so counting by parent and placing in node order needs no sort of the whole tree) ...
    child_starts_.assign(count + 1, 0);
    for (std::size_t i = 1; i < count; ++i) {
        ++child_starts_[nodes_[i].parent + 1];
    }
    for (std::size_t i = 1; i <= count; ++i) {
        child_starts_[i] += child_starts_[i - 1];
    }
    children_.resize(count);
    // Serves as each parent's next free position here, and is reused below as the breadth-first
    // queue. With parents 0, 0, 1 for nodes 1 to 3, the starts are 0, 2, 3, 3, 3.
    placed_.assign(child_starts_.begin(), child_starts_.end() - 1);
    for (std::size_t i = 1; i < count; ++i) {
        children_[placed_[nodes_[i].parent]++] = static_cast<index_t>(i);
    }
    const auto by_uid = [&](index_t a, index_t b) { return nodes_[a].uid < nodes_[b].uid; };
    // ... then numbered breadth first, so that siblings are neighbours.
    // Nodes are laid out in the order they are numbered: appended, never zeroed first.
    call_path_tree_t tree(memory);
    tree.nodes_.reserve(count);
    tree.self_at_.reserve(count);
    tree.self_width_ = value_count_;
    tree.self_values_.assign(values_.begin(), values_.end());
    placed_.assign(1, 0);
    placed_.reserve(count);
    // Level by level: the thread node's height is the number of levels below it.
    std::size_t level_end = 1;
    std::uint32_t height = 0;
    for (std::size_t at = 0; at < count; ++at) {
        if (at == level_end) {
            ++height;
            level_end = placed_.size();
        }
        const index_t from = placed_[at];
        const auto first = children_.begin() + child_starts_[from];
        const auto last = children_.begin() + child_starts_[from + 1];
        // find_child searches siblings by bisection and relies on this order.
        std::sort(first, last, by_uid);
        // The queue's size is the number the first child is about to get. It is stored for
        // childless nodes too, because call_path_tree_t::height depends on it.
        tree.nodes_.push_back({nodes_[from].uid, static_cast<index_t>(placed_.size()), static_cast<index_t>(last - first)});
        tree.self_at_.push_back(nodes_[from].values);
        placed_.insert(placed_.end(), first, last);
    }
    tree.thread_height_ = height;
    return tree;
}

}
