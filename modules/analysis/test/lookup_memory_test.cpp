/*
 * Stresses the arena and the vector type that back the lookup tables. Arena blocks are filled with
 * a pattern and read back only after all allocations, so an overlap or an early release shows up
 * as a wrong byte. Vectors are grown past the huge page size, checking alignment on the way and
 * the values at the end.
 */
#include "analysis/images/lookup_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace corvane::analysis::images {
namespace {

std::uintptr_t address_of(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(lookup_memory, arena_blocks_are_aligned_disjoint_and_kept_until_the_arena_goes)
{
    struct block_t {
        std::byte* at;
        std::size_t bytes;
        std::byte fill;
    };
    lookup_arena_t arena;
    std::vector<block_t> blocks;
    // The fixed seed gives the same sizes and alignments on every run, so a failing allocation
    // number can be reproduced.
    std::mt19937_64 random(3);
    // Mostly small objects, as merged positions are, and a few larger than any chunk.
    std::size_t total = 0;
    for (int i = 0; i < 20000; ++i) {
        // Allocations 4999, 9999, 14999 and 19999 take 3 MiB or slightly more; the rest take 16 to
        // 415 bytes.
        const std::size_t bytes = i % 5000 == 4999 ? (std::size_t{3} << 20) + random() % 1000 : 16 + random() % 400;
        // Powers of two from 1 to 64.
        const std::size_t alignment = std::size_t{1} << (random() % 7);
        auto* const at = static_cast<std::byte*>(arena.allocate(bytes, alignment));
        ASSERT_EQ(address_of(at) % alignment, 0u) << "allocation " << i;
        // The index modulo 256, so blocks allocated one after another carry different bytes.
        const auto fill = static_cast<std::byte>(i);
        std::memset(at, static_cast<int>(fill), bytes);
        blocks.push_back({at, bytes, fill});
        total += bytes;
    }
    for (const block_t& block : blocks) {
        for (std::size_t k = 0; k < block.bytes; k += 7) {
            ASSERT_EQ(block.at[k], block.fill);
        }
        // Steps of 7 can miss the end: a 16-byte block is read at 0, 7 and 14, which leaves byte
        // 15 to this check.
        ASSERT_EQ(block.at[block.bytes - 1], block.fill);
    }
    // Chunks double up to a huge page, so what is reserved stays close to what was asked for.
    EXPECT_GE(arena.reserved_bytes(), total);
    EXPECT_LE(arena.reserved_bytes(), total + 2 * huge_page_bytes);
}

TEST(lookup_memory, arena_rejects_alignments_it_cannot_give)
{
    lookup_arena_t arena;
    // 0 and 24 are not powers of two, and the third alignment exceeds the supported maximum. The
    // zero below shows that a rejected request reserves no memory.
    EXPECT_ANY_THROW(arena.allocate(8, 0));
    EXPECT_ANY_THROW(arena.allocate(8, 24));
    EXPECT_ANY_THROW(arena.allocate(8, 2 * lookup_memory_alignment));
    EXPECT_EQ(arena.reserved_bytes(), 0u);
}

TEST(lookup_memory, vectors_keep_their_values_across_the_huge_page_size_and_are_aligned)
{
    lookup_vector_t<std::uint64_t> values;
    const std::size_t count = 3 * huge_page_bytes / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(i * 2654435761u);
        // True when i + 1 is a power of two, that is at sizes 1, 2, 4, 8 and so on, which avoids
        // checking after every push.
        if ((i & (i + 1)) == 0) {
            // Each growth: small blocks to a cache line, large ones to a huge page.
            const std::size_t alignment =
                values.capacity() * sizeof(std::uint64_t) < huge_page_bytes ? lookup_memory_alignment : huge_page_bytes;
            ASSERT_EQ(address_of(values.data()) % alignment, 0u) << "capacity " << values.capacity();
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(values[i], i * 2654435761u);
    }
    lookup_vector_t<std::uint64_t> empty;
    empty.shrink_to_fit();
    EXPECT_TRUE(empty.empty());
}

}
}
