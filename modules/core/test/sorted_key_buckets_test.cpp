/*
 * Compares sorted_key_buckets_t with std::upper_bound, which serves as the reference for the index
 * of the first key above a position. The object is built from sorted keys and a wanted number of
 * keys per bucket; candidates narrows a position to a range of indexes, and first_above finds the
 * answer, either by itself or within a range passed in. Keys that are out of order are refused on
 * construction.
 */
#include "core/sorted_key_buckets.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(sorted_key_buckets, the_first_key_above_a_position_is_the_sorted_searchs)
{
    const std::uint64_t top = ~std::uint64_t{0};
    std::vector<std::uint64_t> crowded(200, 50); // one bucket holds far more than a linear scan takes
    // One distant key stretches the span of the keys while the other 200 stay at a single
    // position.
    crowded.push_back(std::uint64_t{1} << 50);
    std::vector<std::uint64_t> random_keys;
    // The fixed seed gives the same keys and probes on every run.
    std::mt19937_64 random(11);
    // Steps of 0 to 99 keep the keys in order and allow equal neighbours.
    for (std::uint64_t key = 1000; random_keys.size() < 5000; key += random() % 100) {
        random_keys.push_back(key);
    }
    const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases{
        {"empty", {}},
        {"one key", {7}},
        {"one key at the top", {top}},
        {"equal keys", {5, 5, 5, 9, 9}},
        {"crowded", crowded},
        {"random", random_keys},
        {"spanning every position", {0, 1, top / 2, top - 1, top}},
    };
    for (const std::uint64_t keys_per_bucket : {1, 4, 64}) {
        for (const auto& [name, keys] : cases) {
            SCOPED_TRACE(name + " with " + std::to_string(keys_per_bucket) + " keys a bucket");
            const sorted_key_buckets_t buckets(keys, keys_per_bucket);
            EXPECT_EQ(buckets.empty(), keys.empty());
            std::vector<std::uint64_t> probes{0, 1, top - 1, top};
            for (const std::uint64_t key : keys) {
                // Probes just below, on and just above each key. The arithmetic is unsigned, so
                // key 0 gives top for key - 1 and key top gives 0 for key + 1, both valid
                // positions.
                probes.insert(probes.end(), {key - 1, key, key + 1});
            }
            for (int i = 0; i < 200; ++i) {
                probes.push_back(random());
            }
            for (const std::uint64_t x : probes) {
                // The number of keys not above x. For {5, 5, 5, 9, 9}, x = 5 gives 3, and x = 9
                // gives 5, the size, meaning that no key is above.
                const auto expected = static_cast<std::uint64_t>(std::upper_bound(keys.begin(), keys.end(), x) - keys.begin());
                const sorted_key_buckets_t::range_t range = buckets.candidates(x);
                // Both ends are inclusive for the answer: last may equal it, even when it is the
                // number of keys.
                ASSERT_LE(range.first, expected) << x;
                ASSERT_GE(range.last, expected) << x;
                ASSERT_EQ(buckets.first_above(keys.data(), x), expected) << x;
            }
        }
    }
}

TEST(sorted_key_buckets, any_range_holding_the_answer_gives_it)
{
    // Every range [first, last] around the answer, of every length up to the whole array:
    // the search must not depend on how far the range reaches on either side.
    std::vector<std::uint64_t> keys;
    for (std::uint64_t i = 0; i < 37; ++i) {
        // Gives 0, 0, 5, 10, 10, 15 and so on, with a lone 120 as the 37th key.
        keys.push_back(10 * (i / 3) + (i % 3 == 2 ? 5 : 0)); // pairs of equal keys
    }
    const sorted_key_buckets_t buckets(keys, 4);
    // Runs to 121, so that it covers each key, the gaps between them and one position above the
    // last.
    for (std::uint64_t x = 0; x <= keys.back() + 1; ++x) {
        const auto expected = static_cast<std::uint64_t>(std::upper_bound(keys.begin(), keys.end(), x) - keys.begin());
        // For x = 5 the answer is 3, so first runs from 0 to 3 and last from 3 to 37, including
        // the range that holds only the answer.
        for (std::uint64_t first = 0; first <= expected; ++first) {
            for (std::uint64_t last = expected; last <= keys.size(); ++last) {
                ASSERT_EQ(buckets.first_above(keys.data(), {first, last}, x), expected)
                    << "x " << x << " in [" << first << ", " << last << "]";
            }
        }
    }
}

TEST(sorted_key_buckets, keys_out_of_order_are_refused)
{
    const std::vector<std::uint64_t> keys{1, 3, 2};
    // The 2 after the 3 breaks the order. Equal neighbours are accepted, as the cases above show.
    EXPECT_THROW(sorted_key_buckets_t(keys, 4), assertion_failure_t);
}

}
}
