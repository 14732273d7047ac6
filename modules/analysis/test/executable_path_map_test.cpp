/*
 * Checks the map that tells which file, and which offset in it, lies behind an address. Tables of
 * inserts are replayed into a new map, whose whole ordered list of mappings is compared with rows
 * worked out by hand. A random test replays its inserts into a plain array with one slot per page
 * as well and compares lookups with that. The remaining tests look addresses up at range ends,
 * around an insert and after a clear, where an answer kept from an earlier lookup would show.
 */
#include "analysis/db/write/executable_path_map.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

// The last field is where the file name starts: "/lib/" takes five characters, so the name begins
// at index 5.
const executable_path_t lib_a{"/lib/a.so", executable_path_id_t(3), 5};
const executable_path_t lib_b{"/lib/b.so", executable_path_id_t(4), 5};
// Another record of lib_a's file: equal fields name the same file.
const executable_path_t lib_a_again{"/lib/a.so", executable_path_id_t(3), 5};

/// (page offset, address, length, file) of every mapping, in map order.
using row_t = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, const executable_path_t*>;

// Flattens the map into tuples, which compare field by field. The file is compared by address, so
// a row with lib_a does not equal one with lib_a_again.
std::vector<row_t> rows_of(const executable_path_map_t& map)
{
    std::vector<row_t> rows;
    for (const auto& m : map.mappings()) {
        rows.emplace_back(m.page_offset, m.address, m.length, m.record);
    }
    return rows;
}

// One call of the map's insert, with the fields in the order of its parameters; the page model
// takes the same value.
struct insert_t {
    std::uint64_t page_offset;
    std::uint64_t address;
    std::uint64_t length;
    const executable_path_t* record;
};

// Two cuts traced by hand. A file at 0x1000 with length 0x2000 that gets another laid over
// 0x2000..0x2800 keeps its tail from 0x2800, whose offset is 0 + (0x2800 - 0x1000) = 0x1800. A
// range over 0x1800..0x3800 trims the first mapping to 0x800, removes the one at 0x2000 and leaves
// the third from 0x3800 with offset 0x100 + 0x800 = 0x900.
TEST(executable_path_map, later_mappings_replace_what_they_cover)
{
    struct case_t {
        const char* name;
        std::vector<insert_t> inserts;
        // In address order, whatever the order of the inserts.
        std::vector<row_t> expected;
    };
    // In the forward merge the second insert passes lib_a_again, yet the row names lib_a: files
    // are matched by their fields, and the mapping that grows keeps the record it had.
    const case_t cases[] = {
        {"inside splits, tail offset advances",
         {{0, 0x1000, 0x2000, &lib_a}, {0, 0x2000, 0x800, &lib_b}},
         {{0, 0x1000, 0x1000, &lib_a}, {0, 0x2000, 0x800, &lib_b}, {0x1800, 0x2800, 0x800, &lib_a}}},
        {"same start keeps the shifted tail",
         {{0x4000, 0x1000, 0x2000, &lib_a}, {0, 0x1000, 0x1800, &lib_b}},
         {{0, 0x1000, 0x1800, &lib_b}, {0x5800, 0x2800, 0x800, &lib_a}}},
        {"same range replaces",
         {{0x4000, 0x1000, 0x2000, &lib_a}, {0x10, 0x1000, 0x2000, &lib_b}},
         {{0x10, 0x1000, 0x2000, &lib_b}}},
        {"covering several, cutting both ends",
         {{0, 0x1000, 0x1000, &lib_a}, {0, 0x2000, 0x1000, &lib_b}, {0x100, 0x3000, 0x1000, &lib_a},
          {0x7000, 0x1800, 0x2000, &lib_b}},
         {{0, 0x1000, 0x800, &lib_a}, {0x7000, 0x1800, 0x2000, &lib_b}, {0x900, 0x3800, 0x800, &lib_a}}},
        {"adjacent, other file, stays apart",
         {{0, 0x1000, 0x1000, &lib_a}, {0x1000, 0x2000, 0x1000, &lib_b}},
         {{0, 0x1000, 0x1000, &lib_a}, {0x1000, 0x2000, 0x1000, &lib_b}}},
        {"forward merge when offsets continue",
         {{0, 0x1000, 0x1000, &lib_a}, {0x1000, 0x2000, 0x1000, &lib_a_again}},
         {{0, 0x1000, 0x2000, &lib_a}}},
        {"backward merge when offsets continue",
         {{0x1000, 0x2000, 0x1000, &lib_a}, {0, 0x1000, 0x1000, &lib_a}},
         {{0, 0x1000, 0x2000, &lib_a}}},
        {"empty length adds nothing", {{0, 0x1000, 0, &lib_a}}, {}},
        {"disjoint ranges sort by address",
         {{0, 0x5000, 0x1000, &lib_a}, {0, 0x1000, 0x1000, &lib_b}, {0, 0x3000, 0x100, &lib_a}},
         {{0, 0x1000, 0x1000, &lib_b}, {0, 0x3000, 0x100, &lib_a}, {0, 0x5000, 0x1000, &lib_a}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        executable_path_map_t map;
        for (const auto& i : c.inserts) {
            map.insert(i.page_offset, i.address, i.length, i.record);
        }
        EXPECT_EQ(rows_of(map), c.expected);
    }
}

// Two touching pieces continue when the left one's offset plus its length equals the right one's
// offset. Here 0 + 0x1000 is not 0x5000, and in the second map 0x5000 + 0x1000 is not 0.
TEST(executable_path_map, merges_a_neighbour_only_where_file_offsets_continue)
{
    // Adjacent pieces of one file mapped at offsets that do not continue: each address must keep
    // its own file offset, so they stay two mappings.
    executable_path_map_t backwards;
    backwards.insert(0x5000, 0x2000, 0x1000, &lib_a);
    backwards.insert(0, 0x1000, 0x1000, &lib_a);
    EXPECT_EQ(rows_of(backwards), (std::vector<row_t>{{0, 0x1000, 0x1000, &lib_a}, {0x5000, 0x2000, 0x1000, &lib_a}}));
    ASSERT_NE(backwards.find(0x2010), nullptr);
    // Merged, 0x2010 would answer with file offset 0x1010; kept apart, it gives 0x5000 + 0x10 =
    // 0x5010.
    EXPECT_EQ(backwards.find(0x2010)->page_offset, 0x5000u);

    // Now the newcomer lies to the right, so it is the mapping below that must refuse to grow.
    executable_path_map_t forwards;
    forwards.insert(0x5000, 0x1000, 0x1000, &lib_a);
    forwards.insert(0, 0x2000, 0x1000, &lib_a);
    EXPECT_EQ(rows_of(forwards), (std::vector<row_t>{{0x5000, 0x1000, 0x1000, &lib_a}, {0, 0x2000, 0x1000, &lib_a}}));
}

TEST(executable_path_map, growing_forwards_still_cuts_the_mappings_it_covers)
{
    executable_path_map_t map;
    map.insert(0, 0x1000, 0x1000, &lib_a);
    map.insert(0, 0x3000, 0x1000, &lib_b);
    map.insert(0x100, 0x5000, 0x1000, &lib_b);
    // Continues lib_a's offsets and runs over the first lib_b mapping into the second.
    map.insert(0x1000, 0x2000, 0x3800, &lib_a);
    // The new range ends at 0x5800, so the grown mapping is 0x5800 - 0x1000 = 0x4800 long. It
    // swallows 0x3000..0x4000 and cuts 0x800 off the front of 0x5000..0x6000, moving that offset
    // from 0x100 to 0x900.
    EXPECT_EQ(rows_of(map), (std::vector<row_t>{{0, 0x1000, 0x4800, &lib_a}, {0x900, 0x5800, 0x800, &lib_b}}));
}

/// Every page's (file, file offset) as a plain model of what the map must answer.
struct page_model_t {
    static constexpr std::uint64_t pages = 64;
    static constexpr std::uint64_t page = 0x1000;
    // Indexed by address / page; a null file marks a page that nothing maps, which is how the
    // slots start.
    std::vector<std::pair<const executable_path_t*, std::uint64_t>> at = std::vector<std::pair<const executable_path_t*, std::uint64_t>>(pages);

    // Needs an address and a length in whole pages that end within the 64 slots, as the index is
    // not checked. Later calls overwrite earlier slots, the same rule the map follows.
    void insert(const insert_t& i)
    {
        for (std::uint64_t a = i.address; a < i.address + i.length; a += page) {
            at[a / page] = {i.record, i.page_offset + (a - i.address)};
        }
    }
};

TEST(executable_path_map, every_address_keeps_its_file_offset_after_random_inserts)
{
    std::mt19937_64 random(42);
    for (int round = 0; round < 200; ++round) {
        executable_path_map_t map;
        page_model_t model;
        // Lookups between the inserts too, so that one found before an insert is looked up after it.
        const auto expect_model = [&](std::uint64_t p) {
            // An address inside the page rather than at its start, so the answer depends on the
            // distance into the mapping.
            const std::uint64_t a = p * page_model_t::page + 0x123;
            const auto* m = map.find(a);
            if (model.at[p].first == nullptr) {
                EXPECT_EQ(m, nullptr) << "round " << round << " page " << p;
                return;
            }
            ASSERT_NE(m, nullptr) << "round " << round << " page " << p;
            EXPECT_EQ(m->record, model.at[p].first) << "round " << round << " page " << p;
            // Compares the file offset rather than the mapping's bounds, because merges and splits
            // move the bounds without changing the answer: a mapping at 0x2000 with offset 0x5000
            // gives 0x3123 the offset 0x6123.
            EXPECT_EQ(a - m->address + m->page_offset, model.at[p].second + 0x123) << "round " << round << " page " << p;
        };
        for (int n = 0; n < 12; ++n) {
            expect_model(random() % page_model_t::pages);
            const std::uint64_t first = random() % page_model_t::pages;
            // From 1 up to the pages left, so a first page of 60 allows at most 4 and the range
            // stays inside the model.
            const std::uint64_t count = 1 + random() % (page_model_t::pages - first);
            // Offsets that often continue a neighbour, so merges happen.
            const std::uint64_t offset = (random() % 2 == 0 ? first : random() % 8) * page_model_t::page;
            // When the offset equals the address, two touching pieces of the same file continue
            // each other and can merge.
            const insert_t i{offset, first * page_model_t::page, count * page_model_t::page,
                             random() % 2 == 0 ? &lib_a : &lib_b};
            map.insert(i.page_offset, i.address, i.length, i.record);
            model.insert(i);
            expect_model(random() % page_model_t::pages);
        }
        // Lookups alone might not show an empty or overlapping entry, so the list is checked
        // directly. Touching entries are allowed, so an end may equal the next address.
        const auto mappings = map.mappings();
        for (std::size_t k = 0; k < mappings.size(); ++k) {
            ASSERT_NE(mappings[k].length, 0u);
            if (k > 0) {
                ASSERT_LE(mappings[k - 1].end(), mappings[k].address) << "round " << round;
            }
        }
        // The random lookups reach at most 24 of the 64 pages in a round; this covers the rest.
        for (std::uint64_t p = 0; p < page_model_t::pages; ++p) {
            expect_model(p);
        }
    }
}

// The map starts with 0x1000..0x2000 and 0x5000..0x6000, leaving gaps below, between and above.
// The steps share it, so their order is part of the test.
TEST(executable_path_map, a_miss_is_found_again_only_while_its_gap_stays_empty)
{
    executable_path_map_t map;
    map.insert(0, 0x1000, 0x1000, &lib_a);
    map.insert(0, 0x5000, 0x1000, &lib_b);
    struct step_t {
        const char* name;
        std::uint64_t address;
        const executable_path_t* expected;
        // Fills after this step's lookup, so the insert comes right behind a miss in the same gap.
        bool fill_gap_after;
    };
    // Misses in each gap, each repeated, then the middle gap filled under a remembered miss.
    const step_t steps[] = {
        {"below the first", 0x800, nullptr, false},
        {"below the first again", 0xfff, nullptr, false},
        {"first gap's neighbour", 0x1fff, &lib_a, false},
        {"middle gap", 0x3000, nullptr, false},
        {"middle gap again", 0x2000, nullptr, false},
        {"right of the middle gap", 0x5000, &lib_b, false},
        {"above the last", 0x6000, nullptr, false},
        {"middle gap once more", 0x4fff, nullptr, true},
        {"the filled gap", 0x3000, &lib_b, false},
        {"the filled gap's end", 0x3fff, &lib_b, false},
        {"what stays of the gap", 0x4000, nullptr, false},
        {"the first", 0x1000, &lib_a, false},
    };
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.name);
        const auto* found = map.find(step.address);
        EXPECT_EQ(found == nullptr ? nullptr : found->record, step.expected);
        if (step.fill_gap_after) {
            // Maps 0x2800..0x4000: 0x3000 and 0x3fff, in a gap just reported empty, must now be
            // found, while 0x4000 is past the half-open end.
            map.insert(0x100, 0x2800, 0x1800, &lib_b);
        }
    }
    map.clear();
    // 0x3000 was found before the clear, so an answer kept from then would show here.
    EXPECT_EQ(map.find(0x3000), nullptr);
}

TEST(executable_path_map, finds_by_half_open_range_and_rejects_wrapping_ranges)
{
    executable_path_map_t map;
    map.insert(0x10, 0x1000, 0x1000, &lib_a);
    EXPECT_EQ(map.find(0xfff), nullptr);
    ASSERT_NE(map.find(0x1000), nullptr);
    EXPECT_EQ(map.find(0x1fff)->record, &lib_a);
    EXPECT_EQ(map.find(0x2000), nullptr);
    try {
        // The start is 0xfffffffffffff000, and adding 0x2000 wraps to 0x1000, below the start.
        map.insert(0, ~std::uint64_t{0} - 0xfff, 0x2000, &lib_b);
        ADD_FAILURE() << "a wrapping range was accepted";
    }
    catch (const assertion_failure_t& failure) {
        EXPECT_EQ(std::string(failure.what()), "new_start <= new_end");
    }
    EXPECT_EQ(map.mappings().size(), 1u);
}

}
}
