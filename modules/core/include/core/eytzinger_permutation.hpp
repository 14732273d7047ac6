#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

/// Gives the slots of the subtree rooted at slot (1-based implicit tree over ranks.size()
/// slots) the ranks next_rank, next_rank + 1, ... in in-order; element slot - 1 of ranks
/// receives the rank of that slot. Returns the next rank not given.
std::uint64_t build_layout(std::span<std::uint64_t> ranks, std::uint64_t next_rank, std::uint64_t slot);

/// Element k - 1 is the position, in ascending key order, of the entry that slot k of an
/// Eytzinger layout of n entries holds. For n = 3: [1, 0, 2].
std::vector<std::uint64_t> eytzinger_permutation(std::uint64_t n);

}
