#include "zqcformat/pass_one/chunked_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

struct item_t {
    std::uint32_t key = 7;
    std::uint32_t order = 0;
};

using store_t = chunked_store_t<item_t, 2>;

// Filled over chunk boundaries, the store reads back like a vector: indexes, iteration, back and
// the chunks' spans; and appending never moves an element already there.
TEST(chunked_store, reads_back_like_a_vector_and_never_moves_what_it_holds)
{
    for (const std::size_t count : {0, 1, 3, 4, 5, 8, 9, 23}) {
        store_t store;
        std::vector<const item_t*> addresses;
        for (std::size_t i = 0; i < count; ++i) {
            item_t& added = store.emplace_back();
            EXPECT_EQ(added.key, 7u) << "value-initialised";
            added.key = static_cast<std::uint32_t>(i * 3);
            addresses.push_back(&added);
            EXPECT_EQ(&store.back(), &added);
        }
        ASSERT_EQ(store.size(), count);
        EXPECT_EQ(store.empty(), count == 0);
        EXPECT_EQ(store.chunk_count(), (count + 3) / 4);
        std::size_t i = 0;
        for (const item_t& item : store) {
            EXPECT_EQ(&item, addresses[i]) << count << " items, item " << i;
            EXPECT_EQ(item.key, i * 3);
            EXPECT_EQ(&store[i], addresses[i]);
            ++i;
        }
        EXPECT_EQ(i, count);
        std::size_t in_chunks = 0;
        for (std::size_t c = 0; c < store.chunk_count(); ++c) {
            for (const item_t& item : store.chunk(c)) {
                EXPECT_EQ(&item, addresses[in_chunks++]);
            }
        }
        EXPECT_EQ(in_chunks, count);
        EXPECT_EQ(store.end() - store.begin(), static_cast<std::ptrdiff_t>(count));
    }
}

// A store starts in a small heap block, which maps nothing and offers no spare bytes to map
// ahead; it moves to its first chunk once it outgrows the block, and from then on nothing moves.
TEST(chunked_store, leaves_its_small_block_once_and_then_never_moves)
{
    using wide_store_t = chunked_store_t<item_t, 8>;
    static_assert(wide_store_t::chunk_size == 256 && wide_store_t::small_capacity == 16);
    wide_store_t store;
    std::vector<const item_t*> addresses;
    for (std::uint32_t i = 0; i < 600; ++i) {
        item_t& added = store.emplace_back();
        EXPECT_EQ(added.key, 7u) << "value-initialised";
        added = {i * 5, i};
        addresses.push_back(&added);
        if (store.size() <= wide_store_t::small_capacity) {
            EXPECT_TRUE(store.spare_bytes().empty()) << store.size();
        }
    }
    EXPECT_EQ(store.spare_bytes().size(), (3 * 256 - 600) * sizeof(item_t));
    ASSERT_EQ(store.chunk_count(), 3u);
    for (std::uint32_t i = 0; i < 600; ++i) {
        EXPECT_EQ(store[i].key, i * 5) << i;
        EXPECT_EQ(store[i].order, i) << i;
        if (i >= wide_store_t::small_capacity) {
            EXPECT_EQ(&store[i], addresses[i]) << "moved after the small block, item " << i;
        }
    }
    EXPECT_EQ(store.chunk(2).size(), 600u - 512u);
}

// The algorithms of the frame index run on its iterators: a stable sort across chunks keeps the
// order of equal keys.
TEST(chunked_store, sorts_stably_across_chunks)
{
    store_t store;
    std::vector<item_t> expected;
    for (std::uint32_t i = 0; i < 30; ++i) {
        item_t& item = store.emplace_back();
        item = {(i * 7) % 5, i};
        expected.push_back(item);
    }
    const auto by_key = [](const item_t& a, const item_t& b) { return a.key < b.key; };
    EXPECT_FALSE(std::is_sorted(store.begin(), store.end(), by_key));
    std::stable_sort(store.begin(), store.end(), by_key);
    std::stable_sort(expected.begin(), expected.end(), by_key);
    ASSERT_EQ(store.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(store[i].key, expected[i].key) << i;
        EXPECT_EQ(store[i].order, expected[i].order) << i;
    }
    static_assert(std::random_access_iterator<store_t::iterator>);
    static_assert(std::random_access_iterator<store_t::const_iterator>);
}

}
}
