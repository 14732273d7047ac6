/*
 * Checks a lookup that finds, for an address, the first symbol whose end lies above it. Symbols
 * are made from plain extents, and the index built over them is compared with a binary search over
 * the same vector. Where the ends ascend the index must be bucketed; nested or empty sets must
 * report that they are not, and still answer. Slots point into the symbol vector, so the tests
 * compare addresses and keep the vector alive and unmoved while they use the index.
 */
#include "analysis/images/symbol_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace corvane::analysis::images {
namespace {

// A symbol's place: it covers start up to, but not including, start + size.
struct extent_t {
    std::uint64_t start;
    std::uint64_t size;
};

std::vector<mapped_symbol_t> symbols_of(const std::vector<extent_t>& extents)
{
    std::vector<mapped_symbol_t> symbols(extents.size());
    for (std::size_t i = 0; i < extents.size(); ++i) {
        symbols[i].address = extents[i].start;
        symbols[i].size = extents[i].size;
        // Counted from 1, so that the uids differ and none is 0.
        symbols[i].uid = symbol_uid_t(i + 1);
    }
    return symbols;
}

/// The first symbol, in vector order, whose end lies above x: what a lookup answers for ends
/// that ascend.
const mapped_symbol_t* first_ending_after(const std::vector<mapped_symbol_t>& symbols, std::uint64_t x)
{
    // The search needs ends that never descend. It does not look at starts: with one symbol at 100
    // of size 10, x = 0 finds it as well as 105 does, and 110 finds nothing. Whether x lies inside
    // the symbol is left to the caller.
    const auto it = std::upper_bound(symbols.begin(), symbols.end(), x,
                                     [](std::uint64_t v, const mapped_symbol_t& s) { return v < s.address + s.size; });
    return it == symbols.end() ? nullptr : &*it;
}

struct index_case_t {
    std::string name;
    std::vector<extent_t> extents;
};

TEST(symbol_index, ascending_ends_are_found_as_a_sorted_search_finds_them)
{
    std::vector<extent_t> crowded; // most keys in the first bucket, then one far away
    for (std::uint64_t i = 0; i < 100; ++i) {
        crowded.push_back({i, 1});
    }
    crowded.push_back({std::uint64_t{1} << 40, 16});
    std::vector<extent_t> random_extents;
    // A fixed seed gives the same extents on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::uint64_t at = 0x400000;
    for (int i = 0; i < 3000; ++i) {
        // About one in five symbols is empty, the others are 1 to 700 long, and about one in three
        // is followed by a gap of up to 63. The next start is never below the last end, so the
        // ends ascend as the bucketed form needs.
        const std::uint64_t size = random() % 5 == 0 ? 0 : 1 + random() % 700;
        random_extents.push_back({at, size});
        at += size + (random() % 3 == 0 ? random() % 64 : 0);
    }
    const std::uint64_t top = ~std::uint64_t{0};
    // With equal ends the first in order wins, and empty symbols are skipped at their own end: in
    // the third case 14 finds {10, 5}, 15 passes the four symbols that end there and finds {15,
    // 5}, and 20 finds {40, 1}. In the case that spans the address space the last end is exactly
    // the top value, so no end wraps.
    const std::vector<index_case_t> cases{
        {"one symbol", {{100, 10}}},
        {"one empty symbol", {{100, 0}}},
        {"equal ends and empty symbols", {{10, 5}, {12, 3}, {15, 0}, {15, 0}, {15, 5}, {40, 1}}},
        {"crowded", crowded},
        {"random", random_extents},
        {"spanning the address space", {{0, 16}, {0x1000, 8}, {top - 0x20, 0x10}, {top - 0x10, 0x10}}},
        {"kernel addresses", {{0xffffffff81000000, 0x40}, {0xffffffff81000040, 0x100}, {0xffffffffc0000000, 0x20}}},
    };
    for (const index_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<mapped_symbol_t> symbols = symbols_of(c.extents);
        const std::vector<image_region_t> regions;
        const symbol_index_t index = symbol_index_t::build(symbols, regions, [](const mapped_symbol_t& s) { return s.address; });
        EXPECT_TRUE(index.bucketed());
        EXPECT_EQ(index.count(), symbols.size());
        std::vector<std::uint64_t> probes{0, 1, top, top - 1};
        for (const mapped_symbol_t& s : symbols) {
            for (const std::uint64_t x : {s.address, s.address + s.size}) {
                // One below, at and one above each start and end, where answers change. For an
                // address of 0, x - 1 wraps to the largest value, which is a valid probe too.
                probes.insert(probes.end(), {x - 1, x, x + 1});
            }
        }
        for (const std::uint64_t x : probes) {
            const symbol_slot_t* const slot = index.first_ending_after(x);
            const mapped_symbol_t* const expected = first_ending_after(symbols, x);
            // Has to stop the test on a mismatch, because the lines below dereference expected
            // whenever there is a slot.
            ASSERT_EQ(slot == nullptr ? nullptr : slot->symbol, expected) << "at " << x;
            if (slot != nullptr) {
                EXPECT_EQ(slot->start, expected->address);
                EXPECT_EQ(slot->size(), expected->size);
                EXPECT_EQ(slot->uid(), expected->uid);
            }
        }
    }
}

TEST(symbol_index, nested_or_empty_sets_keep_the_descent)
{
    const std::vector<image_region_t> regions;
    const auto by_address = [](const mapped_symbol_t& s) { return s.address; };
    // The ends are 200, 130 and 310: the second lies inside the first, so they do not ascend and
    // the index cannot be bucketed. Address 305 is past the first two and finds the third; 310 is
    // past them all.
    const std::vector<mapped_symbol_t> nested = symbols_of({{100, 100}, {120, 10}, {300, 10}});
    const symbol_index_t index = symbol_index_t::build(nested, regions, by_address);
    EXPECT_FALSE(index.bucketed());
    EXPECT_EQ(index.first_ending_after(305)->symbol, &nested[2]);
    EXPECT_EQ(index.first_ending_after(310), nullptr);

    const symbol_index_t empty = symbol_index_t::build({}, regions, by_address);
    EXPECT_FALSE(empty.bucketed());
    EXPECT_EQ(empty.first_ending_after(0), nullptr);
}

// Sizes and uids lie below, at and past the largest 32-bit value, and have to come back whole: a
// uid of 2^33 + 5 cut to 32 bits would read 5. The ends still ascend, the second being below 2^33,
// so a lookup at a symbol's own start finds that symbol.
TEST(symbol_index, sizes_and_uids_too_large_for_a_slot_are_read_from_the_symbol)
{
    const std::uint64_t wide = std::uint64_t{1} << 33;
    std::vector<mapped_symbol_t> symbols = symbols_of({{0x1000, 0x10}, {0x2000, 0xffffffff}, {wide, wide}});
    symbols[0].uid = symbol_uid_t(0xfffffffe);
    symbols[1].uid = symbol_uid_t(0xffffffff);
    symbols[2].uid = symbol_uid_t(wide + 5);
    const std::vector<image_region_t> regions;
    const symbol_index_t index = symbol_index_t::build(symbols, regions, [](const mapped_symbol_t& s) { return s.address; });
    for (const mapped_symbol_t& s : symbols) {
        const symbol_slot_t* const slot = index.first_ending_after(s.address);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->symbol, &s);
        EXPECT_EQ(slot->size(), s.size);
        EXPECT_EQ(slot->uid(), s.uid);
    }
    EXPECT_EQ(index.first_ending_after(wide + wide - 1)->symbol, &symbols[2]);
    EXPECT_EQ(index.first_ending_after(wide + wide), nullptr);
}

}
}
