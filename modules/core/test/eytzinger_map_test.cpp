/*
 * Checks a map of groups, each holding its entries in Eytzinger order: the level-by-level order of
 * a binary search tree, in which slot k has its children at 2k and 2k + 1. A group is built from a
 * sorted vector or through a builder that takes entries in key order, in one pass or in separate
 * runs that are joined afterwards, and all these ways must give the same layout. The two lookups,
 * for an exact key and for the entry whose range contains a value, are held against picked edges
 * and then against standard binary searches on random keys.
 */
#include "core/eytzinger_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// The address serves as the key; the name tells apart entries with equal addresses.
struct symbol_t {
    std::uint64_t address;
    std::string name;
};

using map_t = eytzinger_map_t<symbol_t>;

std::uint64_t address_of(const symbol_t& s)
{
    return s.address;
}

// Built by append: GCC 12 at -O2 misreports operator+ on short strings (-Wrestrict).
std::string name_of(std::uint64_t address)
{
    std::string name = "s";
    name.append(std::to_string(address));
    return name;
}

// Makes a map with a single group. The addresses must be in ascending order, since build_group
// refuses others.
map_t map_of(std::uint64_t group, const std::vector<std::uint64_t>& addresses)
{
    std::vector<symbol_t> symbols;
    for (const auto a : addresses) {
        symbols.push_back({a, name_of(a)});
    }
    map_t map;
    map.build_group(group, std::move(symbols), address_of);
    return map;
}

/// The address of the entry found, or -1 for none, so that a table can hold both.
std::int64_t containing(const map_t& map, std::uint64_t x, std::uint64_t group = 7)
{
    const symbol_t* s = map.find_containing(group, x);
    // An address above the signed range turns negative: UINT64_MAX - 10 becomes -11. Only
    // UINT64_MAX itself would become -1 and read as none, so the tables must not use it as a key.
    return s == nullptr ? -1 : static_cast<std::int64_t>(s->address);
}

TEST(eytzinger_permutation, small_layouts_and_the_in_order_property)
{
    EXPECT_EQ(eytzinger_permutation(0), std::vector<std::uint64_t>{});
    EXPECT_EQ(eytzinger_permutation(1), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(eytzinger_permutation(2), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_EQ(eytzinger_permutation(3), (std::vector<std::uint64_t>{1, 0, 2}));
    // Element k - 1 is the sorted rank that goes into slot k. With six entries the root takes rank
    // 3, its children ranks 1 and 5, and the last level ranks 0, 2 and 4.
    EXPECT_EQ(eytzinger_permutation(6), (std::vector<std::uint64_t>{3, 1, 5, 0, 2, 4}));

    // Every rank once, and each slot's rank above its whole left subtree and below its right.
    for (std::uint64_t n = 1; n <= 300; ++n) {
        const auto perm = eytzinger_permutation(n);
        // Sorted, a list that holds each rank once reads as 0, 1, 2 and so on, which the loop
        // below compares by index.
        auto sorted = perm;
        std::sort(sorted.begin(), sorted.end());
        for (std::uint64_t i = 0; i < n; ++i) {
            ASSERT_EQ(sorted[i], i) << n;
        }
        for (std::uint64_t k = 2; k <= n; ++k) {
            // Even slots are left children and must rank below their parent; odd slots are right
            // children and must rank above it.
            const std::uint64_t parent = k / 2;
            if (k % 2 == 0) {
                ASSERT_LT(perm[k - 1], perm[parent - 1]) << n << " slot " << k;
            }
            else {
                ASSERT_GT(perm[k - 1], perm[parent - 1]) << n << " slot " << k;
            }
        }
    }
}

TEST(eytzinger_map, group_layout_keeps_keys_entries_and_extreme_slots)
{
    const map_t map = map_of(1, {10, 20, 30, 40, 50, 60});
    const auto* group = map.find_group(1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->count, 6u);
    // The keys must start on a 64-byte boundary, so that indexes 0 to 7 share one aligned block.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(group->keys.data()) % 64, 0u);
    const std::vector<std::uint64_t> keys(group->keys.begin(), group->keys.end());
    // One value more than there are entries: index 0 belongs to no slot, so that the root can sit
    // at 1. The rest are the ranks 3, 1, 5, 0, 2, 4 applied to the sorted keys.
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{0, 40, 20, 60, 10, 30, 50}));
    for (std::uint64_t k = 1; k <= group->count; ++k) {
        // The entries have no such leading element, hence the shift by one.
        EXPECT_EQ(group->entries[k - 1].address, group->keys[k]);
    }
    // The smallest key, 10, sits in slot 4 and the largest, 60, in slot 3.
    EXPECT_EQ(group->min_slot, 4u);
    EXPECT_EQ(group->max_slot, 3u);
}

TEST(eytzinger_map, unsorted_entries_are_refused)
{
    map_t map;
    std::vector<symbol_t> symbols = {{20, "b"}, {10, "a"}};
    EXPECT_THROW(map.build_group(1, std::move(symbols), address_of), assertion_failure_t);
    // A refused build must not leave an empty or half-filled group behind.
    EXPECT_EQ(map.find_group(1), nullptr);
}

TEST(eytzinger_map, a_group_built_in_key_order_is_laid_out_as_from_the_sorted_list)
{
    for (std::uint64_t n = 0; n <= 140; ++n) {
        // Runs of equal keys, so that their order among themselves is held too.
        std::vector<symbol_t> sorted;
        for (std::uint64_t i = 0; i < n; ++i) {
            // The division gives the keys 0, 0, 0, 16, 16, 16, 32 and so on, while the names stay
            // distinct.
            sorted.push_back({i / 3 * 16, name_of(i)});
        }
        map_t expected;
        // Passes a copy, because the same symbols are fed to the builder below.
        expected.build_group(5, sorted, address_of);

        map_t::group_builder_t builder(n);
        for (symbol_t& symbol : sorted) {
            ASSERT_TRUE(builder.add(symbol.address, symbol)) << n;
        }
        // Its key is not below the last one added, so the refusal can only come from the builder
        // being full. For n = 0 that is so from the start.
        symbol_t extra{n * 16, "extra"};
        EXPECT_FALSE(builder.add(extra.address, extra)) << n;
        // A refused entry must stay intact, since add takes it by a reference it could move from.
        EXPECT_EQ(extra.name, "extra");
        map_t built;
        built.build_group(5, std::move(builder));

        const auto* const want = expected.find_group(5);
        const auto* const got = built.find_group(5);
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->count, n);
        ASSERT_EQ(std::vector<std::uint64_t>(got->keys.begin(), got->keys.end()),
                  std::vector<std::uint64_t>(want->keys.begin(), want->keys.end()))
            << n;
        for (std::uint64_t k = 0; k < n; ++k) {
            // Keys alone would not show a swap among equal ones; the names do.
            ASSERT_EQ(got->entries[k].name, want->entries[k].name) << n << " slot " << k + 1;
        }
        EXPECT_EQ(got->min_slot, want->min_slot) << n;
        EXPECT_EQ(got->max_slot, want->max_slot) << n;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(got->keys.data()) % 64, 0u);
    }
}

TEST(eytzinger_map, a_builder_refuses_a_falling_key_and_an_incomplete_group)
{
    map_t::group_builder_t builder(2);
    symbol_t first{20, "b"};
    symbol_t lower{10, "a"};
    ASSERT_TRUE(builder.add(first.address, first));
    // Refused for its order, as there is still room for one more entry.
    EXPECT_FALSE(builder.add(lower.address, lower));
    EXPECT_EQ(lower.name, "a");
    EXPECT_FALSE(builder.complete());
    map_t map;
    // With one of two entries added the group is incomplete, and building from it must throw
    // without creating the group.
    EXPECT_THROW(map.build_group(1, std::move(builder)), assertion_failure_t);
    EXPECT_EQ(map.find_group(1), nullptr);
}

/// The layout of a group as a comparable whole: keys, entry names slot by slot, extreme slots.
struct layout_t {
    std::vector<std::uint64_t> keys;
    std::vector<std::string> names;
    std::uint64_t min_slot = 0;
    std::uint64_t max_slot = 0;

    // Compares all four members, so a single check covers a whole layout.
    friend bool operator==(const layout_t&, const layout_t&) = default;
};

layout_t layout_of(const map_t& map, std::uint64_t group_key)
{
    // The group must exist, as the pointer is used without a check.
    const auto* const group = map.find_group(group_key);
    layout_t layout {std::vector<std::uint64_t>(group->keys.begin(), group->keys.end()), {}, group->min_slot,
                     group->max_slot};
    for (const symbol_t& entry : group->entries) {
        layout.names.push_back(entry.name);
    }
    return layout;
}

/// Symbols of ascending addresses with runs of equal ones, so that their order is held too.
std::vector<symbol_t> sorted_symbols(std::uint64_t n)
{
    std::vector<symbol_t> sorted;
    for (std::uint64_t i = 0; i < n; ++i) {
        sorted.push_back({i / 3 * 16, name_of(i)});
    }
    return sorted;
}

TEST(eytzinger_map, runs_of_ranks_filled_apart_give_the_layout_of_one_fill)
{
    for (std::uint64_t n = 0; n <= 70; ++n) {
        std::vector<symbol_t> sorted = sorted_symbols(n);
        map_t expected;
        expected.build_group(5, sorted, address_of);
        const layout_t want = layout_of(expected, 5);

        // Every cut into two runs, and with each a third run cut off the second; filled last run
        // first, so that no run depends on the one before it.
        for (std::uint64_t a = 0; a <= n; ++a) {
            // The middle run is empty when b equals a, and the last is empty when b equals n. For
            // n = 6 and a = 2 the values of b are 2, 4 and 6.
            for (const std::uint64_t b : {a, (a + n + 1) / 2, n}) {
                // A fresh copy for each cut, since a successful add may move the entry out.
                std::vector<symbol_t> symbols = sorted;
                map_t::group_builder_t builder(n);
                std::vector<map_t::group_builder_t::range_filler_t> fillers = {
                    builder.range(0, a), builder.range(a, b - a), builder.range(b, n - b)};
                // Run r covers the ranks from ends[r] up to, but not including, ends[r + 1].
                const std::uint64_t ends[] = {0, a, b, n};
                // Counts 2, 1, 0: the condition tests the old value and then lowers it, so the
                // unsigned index does not wrap inside the loop.
                for (std::size_t run = 3; run-- > 0;) {
                    for (std::uint64_t i = ends[run]; i < ends[run + 1]; ++i) {
                        ASSERT_TRUE(fillers[run].add(symbols[i].address, symbols[i])) << n << ' ' << a << ' ' << b;
                    }
                    symbol_t extra {n * 16, "extra"};
                    // The key would be high enough, so this shows that a run stops at its own
                    // length and does not spill into the next one.
                    EXPECT_FALSE(fillers[run].add(extra.address, extra));
                }
                // Join is where the runs are checked against one another; the builder is handed
                // over only after that.
                ASSERT_TRUE(builder.join(fillers)) << n << ' ' << a << ' ' << b;
                ASSERT_TRUE(builder.complete());
                map_t built;
                built.build_group(5, std::move(builder));
                ASSERT_EQ(layout_of(built, 5), want) << n << ' ' << a << ' ' << b;
            }
        }
    }
}

TEST(eytzinger_map, a_join_refuses_runs_that_leave_a_gap_fall_or_are_not_full)
{
    using filler_t = map_t::group_builder_t::range_filler_t;
    // Four entries in two runs of two; each case spoils one thing.
    struct case_t {
        const char* name;
        std::vector<std::uint64_t> first_run;
        std::vector<std::uint64_t> second_run;
        bool swap_runs = false;
        bool drop_second = false;
    };
    // In the first case each run ascends by itself, 10 to 30 and 20 to 40, so only the join can
    // notice that 30 is followed by 20. The last two cases have faultless keys and differ only in
    // which fillers are passed and in what order.
    const std::vector<case_t> cases = {
        {"a key falls from one run to the next", {10, 30}, {20, 40}},
        {"the first run is not full", {10}, {20, 30}},
        {"the runs come in the wrong order", {10, 20}, {30, 40}, true},
        {"the runs do not cover every rank", {10, 20}, {30, 40}, false, true},
    };
    for (const case_t& c : cases) {
        map_t::group_builder_t builder(4);
        std::vector<filler_t> fillers = {builder.range(0, 2), builder.range(2, 2)};
        for (const std::uint64_t key : c.first_run) {
            symbol_t symbol {key, name_of(key)};
            ASSERT_TRUE(fillers[0].add(key, symbol)) << c.name;
        }
        for (const std::uint64_t key : c.second_run) {
            symbol_t symbol {key, name_of(key)};
            fillers[1].add(key, symbol);
        }
        if (c.swap_runs) {
            std::swap(fillers[0], fillers[1]);
        }
        if (c.drop_second) {
            // Leaves ranks 2 and 3 covered by no run.
            fillers.pop_back();
        }
        EXPECT_FALSE(builder.join(fillers)) << c.name;
        // A refused join must not leave the builder looking finished, or the build below would
        // accept it.
        EXPECT_FALSE(builder.complete()) << c.name;
        map_t map;
        EXPECT_THROW(map.build_group(1, std::move(builder)), assertion_failure_t) << c.name;
    }

    // A run that falls within itself takes nothing, and a run past the last rank is no run.
    map_t::group_builder_t builder(3);
    // The arguments are the first rank and the number of ranks, so this run holds ranks 1 and 2 of
    // three.
    filler_t filler = builder.range(1, 2);
    symbol_t high {20, "b"};
    symbol_t low {10, "a"};
    ASSERT_TRUE(filler.add(high.address, high));
    EXPECT_FALSE(filler.add(low.address, low));
    EXPECT_EQ(low.name, "a");
    // Would need rank 3, while the last one is 2.
    EXPECT_THROW(builder.range(2, 2), assertion_failure_t);
    // Even an empty run may start no later than the end: rank 3 would be allowed here, 4 is not.
    EXPECT_THROW(builder.range(4, 0), assertion_failure_t);
}

TEST(eytzinger_map, find_containing_edges)
{
    struct case_t {
        std::vector<std::uint64_t> keys;
        std::uint64_t x;
        std::int64_t expected;
    };
    // An entry contains x from its own key up to the next key, but for at most 16384 values: 100
    // reaches 16483 and misses 16484. The last entry has no next key, and its distance is taken to
    // the end of the 64-bit range by subtracting from 0 with wraparound. For UINT64_MAX - 10 that
    // gives 11, enough to reach UINT64_MAX; for a lone key 0 it gives 0, so nothing is found,
    // whereas 0 followed by 10 covers 0 to 9.
    const case_t cases[] = {
        {{100, 200, 300}, 99, -1},
        {{100, 200, 300}, 100, 100},
        {{100, 200, 300}, 199, 100},
        {{100, 200, 300}, 200, 200},
        {{100, 200, 300}, 300 + 16383, 300},
        {{100, 200, 300}, 300 + 16384, -1},
        {{100, 100000}, 16483, 100},
        {{100, 100000}, 16484, -1},
        {{100, 150}, 149, 100},
        {{100, 150}, 150, 150},
        {{0}, 0, -1},
        {{0, 10}, 0, 0},
        {{5}, 5, 5},
        {{5}, 4, -1},
        {{UINT64_MAX - 10}, UINT64_MAX, static_cast<std::int64_t>(UINT64_MAX - 10)},
        {{UINT64_MAX - 10}, UINT64_MAX - 11, -1},
        {{}, 0, -1},
    };
    for (const auto& c : cases) {
        const map_t map = map_of(7, c.keys);
        EXPECT_EQ(containing(map, c.x), c.expected) << "x " << c.x << " among " << c.keys.size() << " keys";
    }
}

TEST(eytzinger_map, find_exact_edges_and_missing_groups)
{
    const map_t map = map_of(7, {100, 200, 300});
    for (const std::uint64_t key : {100u, 200u, 300u}) {
        const symbol_t* s = map.find_exact(7, key);
        ASSERT_NE(s, nullptr) << key;
        EXPECT_EQ(s->name, name_of(key));
    }
    // Values between keys give nothing here, while find_containing would resolve 150 to the entry
    // at 100.
    for (const std::uint64_t x : {0u, 99u, 150u, 299u, 301u}) {
        EXPECT_EQ(map.find_exact(7, x), nullptr) << x;
    }
    EXPECT_EQ(map.find_exact(7, UINT64_MAX), nullptr);
    EXPECT_EQ(map.find_exact(8, 100), nullptr);
    EXPECT_EQ(map.find_containing(8, 100), nullptr);
    // A map without any group must answer too.
    EXPECT_EQ(map_t().find_exact(0, 0), nullptr);
}

TEST(eytzinger_map, groups_are_independent_and_rebuilding_replaces)
{
    map_t map = map_of(1, {100});
    map.build_group(2, {{500, "other"}}, address_of);
    EXPECT_EQ(map.group_count(), 2u);
    EXPECT_EQ(containing(map, 150, 1), 100);
    // 150 lies below the only key of group 2, and the entry at 100 in group 1 must not leak into
    // the answer.
    EXPECT_EQ(containing(map, 150, 2), -1);
    EXPECT_EQ(containing(map, 600, 2), 500);
    map.build_group(1, {{1000, "new"}}, address_of);
    // The old entry at 100 would contain 150, so finding nothing shows that it was replaced and
    // not merged.
    EXPECT_EQ(containing(map, 150, 1), -1);
    EXPECT_EQ(map.find_exact(1, 1000)->name, "new");
}

// Both lookups against the standard binary searches over the sorted keys, for random key sets
// of every small size and a few large ones, with duplicates and values near the 64-bit end.
TEST(eytzinger_map, lookups_agree_with_sorted_binary_search)
{
    // A fixed seed, so a failing key set comes back on the next run.
    std::mt19937_64 random(20240611);
    const auto check = [&](std::vector<std::uint64_t> keys, std::uint64_t spread, int probes) {
        std::sort(keys.begin(), keys.end());
        // Entries are named by their sorted position, so that equal keys can be told apart.
        std::vector<symbol_t> symbols;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            symbols.push_back({keys[i], std::to_string(i)});
        }
        map_t map;
        map.build_group(3, std::move(symbols), address_of);
        for (int i = 0; i < probes; ++i) {
            std::uint64_t x = random() % spread;
            if (i % 4 == 0 && !keys.empty()) {
                // Every fourth probe hits a key or a neighbour one away, where off-by-one errors
                // show. Below key 0 it wraps to UINT64_MAX, which is still a valid probe.
                x = keys[random() % keys.size()] + (random() % 3) - 1;
            }
            if (i % 16 == 1) {
                x = UINT64_MAX - random() % spread;
            }
            const auto lower = std::lower_bound(keys.begin(), keys.end(), x);
            const symbol_t* exact = map.find_exact(3, x);
            if (lower != keys.end() && *lower == x) {
                ASSERT_NE(exact, nullptr) << x;
                // Among equal keys find_exact must return the first one, the position lower_bound
                // gives.
                EXPECT_EQ(exact->name, std::to_string(lower - keys.begin())) << x;
            }
            else {
                ASSERT_EQ(exact, nullptr) << x;
            }

            const auto upper = std::upper_bound(keys.begin(), keys.end(), x);
            const symbol_t* found = map.find_containing(3, x);
            std::optional<std::ptrdiff_t> expected_rank;
            if (upper != keys.begin()) {
                const std::uint64_t start = *std::prev(upper);
                // The 0 stands for the end of the 64-bit range: the unsigned subtraction below
                // then wraps to the distance from start to that end.
                const std::uint64_t next = upper == keys.end() ? 0 : *upper;
                const std::uint64_t limit = std::min<std::uint64_t>(next - start, 16384);
                if (x - start < limit) {
                    // Among equal keys find_containing must return the last one, unlike
                    // find_exact: for keys 5, 5 the ranks are 1 and 0.
                    expected_rank = std::prev(upper) - keys.begin();
                }
            }
            if (!expected_rank) {
                ASSERT_EQ(found, nullptr) << "x " << x << " among " << keys.size();
            }
            else {
                ASSERT_NE(found, nullptr) << "x " << x << " among " << keys.size();
                EXPECT_EQ(found->name, std::to_string(*expected_rank)) << x;
            }
        }
    };
    for (std::size_t n = 0; n <= 70; ++n) {
        std::vector<std::uint64_t> keys;
        for (std::size_t i = 0; i < n; ++i) {
            keys.push_back(random() % 40000);
        }
        // The probes range up to 60000 while the keys stay below 40000, so some of them fall more
        // than 16384 past the last key.
        check(keys, 60000, 400);
    }
    for (const std::size_t n : {1000u, 4097u}) {
        std::vector<std::uint64_t> keys;
        for (std::size_t i = 0; i < n; ++i) {
            // Every ninth key lies near the 64-bit end. The others are on average about 22500
            // apart, so both limits come into play: the next key and the 16384 values.
            keys.push_back(i % 9 == 0 ? UINT64_MAX - random() % 100000 : random() % (n * 20000));
        }
        check(keys, n * 25000, 20000);
    }
}

}
}
