#pragma once

#include "jitdump/jitted_code_map.hpp"

#include "core/sorted_key_buckets.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::jitdump {

/// Answers the lookups of a complete jitted code map in logarithmic time. Per process, the
/// buckets are painted onto the address line from oldest to newest, each record over the part of
/// its code that no higher record of its bucket starts in, and a lookup reads the newest paint
/// of its time at its address. Where the paints stay few (code rarely reused: about one paint
/// per elementary address range) each range keeps its own paints oldest first, so a lookup is a
/// search of the ranges and a look at one short list; otherwise a persistent segment tree keeps
/// every painted state and a lookup picks the state of its time.
class jitted_code_index_t {
public:
    /// Ranges keep their own paints while those of a process number at most four per painted
    /// span, plus an allowance; the tree serves the other processes.
    explicit jitted_code_index_t(const jitted_code_map_t& map);
    /// The same with at most max_range_paints paints kept per process.
    jitted_code_index_t(const jitted_code_map_t& map, std::uint64_t max_range_paints);

    const jitted_code_record_t* find(std::int32_t pid, std::uint64_t time, std::uint64_t address) const;

    /// Whether the process's lookups read per-range paints rather than the tree.
    bool has_range_paints(std::int32_t pid) const;

private:
    jitted_code_index_t(const jitted_code_map_t& map, std::uint64_t max_range_paints, bool per_span);

    struct node_t {
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t paint = 0; // 1-based into paints; later paints are larger and win
    };

    /// One paint of an elementary range: the bucket's timestamp and its record.
    struct range_paint_t {
        std::uint64_t time;
        const jitted_code_record_t* record;
    };

    struct process_index_t {
        std::vector<std::uint64_t> bounds; // sorted starts of the elementary address ranges
        sorted_key_buckets_t bound_buckets;

        // Per-range paints: those of range i are range_paints[range_first[i] .. range_first[i + 1]),
        // oldest first. Empty when the tree serves the process.
        std::vector<std::uint32_t> range_first;
        std::vector<range_paint_t> range_paints;

        // The tree, when the per-range paints would be too many.
        std::vector<std::uint64_t> times;  // bucket timestamps, ascending
        std::vector<std::uint32_t> roots;  // tree root after painting each bucket
        std::vector<node_t> nodes;         // node 0 is the empty tree
        std::vector<const jitted_code_record_t*> paints;

        std::uint32_t paint(std::uint32_t node, std::size_t lo, std::size_t hi, std::size_t from,
                            std::size_t to, std::uint32_t value);
        const jitted_code_record_t* find_in_tree(std::size_t range, std::uint64_t time) const;
        const jitted_code_record_t* find_in_range(std::size_t range, std::uint64_t time) const;
    };

    std::unordered_map<std::int32_t, process_index_t> processes_;
};

}
