/*
 * Computes, for each slot of an implicit binary search tree, the rank its element has in sorted
 * order.
 */
#include "core/eytzinger_permutation.hpp"

#include "core/assertion_failure.hpp"

namespace corvane {

std::uint64_t build_layout(std::span<std::uint64_t> ranks, std::uint64_t next_rank, std::uint64_t slot)
{
    // The recursion is as deep as the tree, about log2(n) levels.
    if (slot == 0 || slot > ranks.size()) {
        return next_rank;
    }
    // Left subtree, slot, right subtree is ascending order; for n = 3 the ranks become 1, 0, 2.
    next_rank = build_layout(ranks, next_rank, 2 * slot);
    ranks[slot - 1] = next_rank++;
    return build_layout(ranks, next_rank, 2 * slot + 1);
}

std::vector<std::uint64_t> eytzinger_permutation(std::uint64_t n)
{
    std::vector<std::uint64_t> ranks(n);
    const std::uint64_t i = build_layout(ranks, 0, 1);
    CORVANE_CHECK(i == n);
    return ranks;
}

}
