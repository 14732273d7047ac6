#pragma once

#include "jitdump/jitted_code_map.hpp"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace corvane::jitdump {

/// Answers the lookups of a complete jitted code map in logarithmic time. Per process, the
/// buckets are painted onto the address line from oldest to newest, each record over the part of
/// its code that no higher record of its bucket starts in; a persistent segment tree keeps every
/// painted state, so a lookup picks the state of its time and reads the address there.
class jitted_code_index_t {
public:
    explicit jitted_code_index_t(const jitted_code_map_t& map);

    const jitted_code_record_t* find(std::int32_t pid, std::uint64_t time, std::uint64_t address) const;

private:
    struct node_t {
        std::uint32_t left = 0;
        std::uint32_t right = 0;
        std::uint32_t paint = 0; // 1-based into paints; later paints are larger and win
    };

    struct process_index_t {
        std::vector<std::uint64_t> bounds;       // sorted starts of the elementary address ranges
        std::vector<std::uint64_t> times;        // bucket timestamps, ascending
        std::vector<std::uint32_t> roots;        // tree root after painting each bucket
        std::vector<node_t> nodes;               // node 0 is the empty tree
        std::vector<const jitted_code_record_t*> paints;

        std::uint32_t paint(std::uint32_t node, std::size_t lo, std::size_t hi, std::size_t from,
                            std::size_t to, std::uint32_t value);
    };

    std::unordered_map<std::int32_t, process_index_t> processes_;
};

}
