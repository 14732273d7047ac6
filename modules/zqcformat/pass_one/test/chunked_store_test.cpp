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
