/*
 * Checks the pool's promises to its callers: aligned blocks that do not overlap, reuse in the
 * order of freeing, separate blocks for each size class, heap memory for large sizes, and slabs
 * that stay until no pooled block is in use.
 */
#include "zqcformat/events/payload_pool.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

bool aligned(const void* block)
{
    return reinterpret_cast<std::uintptr_t>(block) % payload_pool_t::granule == 0;
}

TEST(payload_pool, blocks_are_aligned_apart_and_reused_first_freed_first)
{
    payload_pool_t pool;
    std::vector<void*> blocks;
    // A request of 40 bytes is rounded up to 48, so the loop needs 240,000 bytes, enough to go
    // past the first slab.
    for (int i = 0; i < 5'000; ++i) {
        void* block = pool.allocate(40);
        ASSERT_TRUE(aligned(block));
        // The whole rounded size is the caller's.
        std::memset(block, i & 0xFF, 48);
        blocks.push_back(block);
    }
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
    EXPECT_EQ(pool.blocks_in_use(), 5'000u);
    const std::size_t slabs = pool.slab_count();
    EXPECT_GT(slabs, 1u);
    for (void* block : blocks) {
        pool.deallocate(block, 40);
    }
    EXPECT_EQ(pool.blocks_in_use(), 0u);
    // Any size of the same 16-byte class takes the freed blocks back, in the order they were freed.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The sizes run from 33 to 48, which all round up to 48.
        ASSERT_EQ(pool.allocate(33 + i % 16), blocks[i]) << i;
    }
    EXPECT_EQ(pool.slab_count(), slabs);
    for (void* block : blocks) {
        pool.deallocate(block, 48);
    }
}

TEST(payload_pool, sizes_keep_their_own_blocks_and_large_ones_come_from_the_heap)
{
    payload_pool_t pool;
    void* small = pool.allocate(16);
    pool.deallocate(small, 16);
    void* other = pool.allocate(32);
    EXPECT_NE(other, small);
    // One byte above the limit leaves the pool, so the count below still shows just the 32-byte
    // block.
    void* large = pool.allocate(payload_pool_t::largest_pooled + 1);
    ASSERT_TRUE(aligned(large));
    std::memset(large, 0, payload_pool_t::largest_pooled + 1);
    EXPECT_EQ(pool.blocks_in_use(), 1u);
    pool.deallocate(large, payload_pool_t::largest_pooled + 1);
    // The 16-byte block waited in its own free list while the other sizes were served.
    EXPECT_EQ(pool.allocate(16), small);
    pool.deallocate(small, 16);
    pool.deallocate(other, 32);
}

TEST(payload_pool, slabs_go_only_once_no_block_is_in_use)
{
    payload_pool_t pool;
    void* kept = pool.allocate(64);
    void* freed = pool.allocate(64);
    pool.deallocate(freed, 64);
    // One block is still out, so this call must leave the slab in place.
    pool.release_if_unused();
    EXPECT_EQ(pool.slab_count(), 1u);
    pool.deallocate(kept, 64);
    pool.release_if_unused();
    EXPECT_EQ(pool.slab_count(), 0u);
    // A released pool starts over.
    void* again = pool.allocate(64);
    EXPECT_TRUE(aligned(again));
    EXPECT_EQ(pool.slab_count(), 1u);
    pool.deallocate(again, 64);
}

}
}
