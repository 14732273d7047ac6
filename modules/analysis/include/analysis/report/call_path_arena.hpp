#pragma once

#include "analysis/profile/report_sample_record.hpp"
#include "analysis/report/call_path_memory.hpp"
#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::analysis::report {

/// A call-path tree while it grows (from a thread's samples, or turned upside down): the nodes in
/// one vector, each found by one open-addressing table over (parent, uid), and the self values
/// of the nodes where samples landed in one flat array. Adding a sample thus costs a probe per
/// frame and no allocation once the tree has its shape; build() then lays it out once as a
/// call_path_tree_t.
class call_path_arena_t {
public:
    using index_t = std::uint32_t;

    /// value_count: the number of self values a node gets when the first sample lands on it.
    explicit call_path_arena_t(std::size_t value_count);

    /// Empties the tree for another thread's samples, keeping the memory it has grown to: its
    /// pages are in place already, where fresh ones would each cost a fault.
    void reset();

    /// The node reached from the thread node through the frames, from the last (the outermost
    /// caller) to the first, each created when absent.
    index_t node_of(std::span<const profile::report_frame_t> frames);

    /// The child of parent (0: the thread node) with this uid, created when absent.
    index_t child_of(index_t parent, std::uint64_t uid);

    /// The node's self values, value_count zeros when no sample landed on it before.
    std::span<counter_value_t> self_values(index_t node);

    std::size_t size() const noexcept { return nodes_.size(); }

    /// The tree as it stands, children in uid order, its arrays drawn from memory (the heap when
    /// null); the arena is left as it was.
    call_path_tree_t build(const std::shared_ptr<call_path_memory_t>& memory = nullptr);

private:
    static constexpr index_t none = ~index_t{0};

    struct node_t {
        std::uint64_t uid = 0;
        index_t parent = none;
        /// Where its self values start in values_, none while no sample landed here.
        index_t values = none;
    };

    struct slot_t {
        std::uint64_t uid = 0;
        index_t parent = none;
        /// none: an empty slot.
        index_t node = none;
    };

    /// A path met before: the hash of its uids and its node, valid in the generation it was
    /// met in.
    struct recent_path_t {
        std::uint64_t hash = 0;
        index_t node = none;
        std::uint32_t generation = 0;
    };

    /// The mixing step of a 64-bit finaliser; slots are taken from the high bits.
    static std::uint64_t mix(std::uint64_t h) noexcept
    {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h;
    }

    static std::uint64_t hash(index_t parent, std::uint64_t uid) noexcept
    {
        return mix(uid * 0x9E3779B97F4A7C15ull + parent);
    }

    /// Whether node is reached from the thread node through exactly these frames.
    bool is_path(index_t node, std::span<const profile::report_frame_t> frames) const noexcept;
    void grow_table();

    std::size_t value_count_;
    std::vector<node_t> nodes_;
    std::vector<slot_t> slots_;
    /// The table before the last growth, kept for the next.
    std::vector<slot_t> spare_slots_;
    /// 64 minus the bits of a slot index.
    unsigned slot_shift_;
    std::vector<counter_value_t> values_;
    /// Samples mostly repeat a few stacks: those are found by one probe and a walk up the tree.
    /// A reset starts a generation rather than clearing the table, which is larger than most
    /// trees.
    std::vector<recent_path_t> recent_;
    std::uint32_t generation_ = 1;
    /// build's per-node scratch: where each node's children start in children_, and the
    /// nodes in their new order.
    std::vector<index_t> child_starts_;
    std::vector<index_t> children_;
    std::vector<index_t> placed_;
};

}
