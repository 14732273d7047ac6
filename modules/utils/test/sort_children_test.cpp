/*
 * Checks the order in which sort_children leaves the siblings of a call tree. The tests fill an
 * arena with paths, build the tree, compute totals where values matter, sort, and read the order
 * back through ordered_children. They cover totals against self values, ties, a negative value and
 * a column that isn't there, then compare lists of several sizes with an order worked out by
 * std::sort, and last walk one very deep chain.
 */
#include "utils/sort_children.hpp"

#include "analysis/report/call_path_arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::call_path_arena_t;
using analysis::report::call_path_tree_t;
using index_t = call_path_tree_t::index_t;

/// A node at the path with these self values (none when empty).
index_t add(call_path_arena_t& arena, std::initializer_list<std::uint64_t> path, std::initializer_list<counter_value_t> self)
{
    index_t node = call_path_tree_t::thread_node;
    for (const std::uint64_t uid : path) {
        // child_of returns the existing node for a uid already there, so the paths {20, 2} and
        // {20, 1} meet in one node 20.
        node = arena.child_of(node, uid);
    }
    if (self.size() != 0) {
        std::copy(self.begin(), self.end(), arena.self_values(node).begin());
    }
    return node;
}

std::vector<std::uint64_t> shown_uids(const call_path_tree_t& tree, index_t node)
{
    std::vector<std::uint64_t> uids;
    for (const index_t child : tree.ordered_children(node)) {
        uids.push_back(tree.uid(child));
    }
    return uids;
}

TEST(sort_children, greatest_value_first_ties_by_uid_at_every_level)
{
    call_path_arena_t arena(1);
    add(arena, {40}, {5});
    add(arena, {10}, {5});
    add(arena, {30}, {});  // no self values: counts as 0
    add(arena, {20, 2}, {3});
    add(arena, {20, 1}, {5});
    add(arena, {20}, {0});
    // Counter values compare as signed: all bits set is -1, below 0.
    add(arena, {50}, {~counter_value_t{0}});
    call_path_tree_t tree = arena.build();
    tree.compute_totals(1);
    const index_t big = tree.find_child(call_path_tree_t::thread_node, 20);

    // By total, node 20 has 0 + 3 + 5 = 8 and leads; 10 and 40 tie at 5 and go by uid; 30 has 0
    // and 50 has -1.
    sort_children(tree, true, 0, signed_counter_value_greater);
    EXPECT_EQ(shown_uids(tree, call_path_tree_t::thread_node), (std::vector<std::uint64_t>{20, 10, 40, 30, 50}));
    EXPECT_EQ(shown_uids(tree, big), (std::vector<std::uint64_t>{1, 2}));

    // By self value, node 20 has 0 and falls back to a tie with 30.
    sort_children(tree, false, 0, signed_counter_value_greater);
    EXPECT_EQ(shown_uids(tree, call_path_tree_t::thread_node), (std::vector<std::uint64_t>{10, 40, 20, 30, 50}));

    // Sorting again gives the same order; a column beyond the values counts as 0 everywhere.
    sort_children(tree, true, 3, signed_counter_value_greater);
    EXPECT_EQ(shown_uids(tree, call_path_tree_t::thread_node), (std::vector<std::uint64_t>{10, 20, 30, 40, 50}));
}

TEST(sort_children, few_and_many_siblings_come_in_the_same_order)
{
    // Values repeat, so that ties by uid are met on both sides of the size where the sort
    // changes its method.
    for (const std::uint64_t count : {2U, 15U, 16U, 17U, 40U, 300U}) {
        call_path_arena_t arena(1);
        std::vector<std::pair<std::int64_t, std::uint64_t>> expected;
        std::vector<std::uint64_t> seen;
        std::uint64_t state = count;
        for (std::uint64_t i = 0; i < count; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint64_t uid = 1000 + (state >> 40) % 100000;
            // A repeated uid would lead to the node already added and give expected two entries
            // for it, so the list can end up shorter than count.
            if (std::find(seen.begin(), seen.end(), uid) != seen.end()) {
                continue;
            }
            seen.push_back(uid);
            // Seven values are possible, -2 to 4, so ties are certain from eight siblings on.
            const auto value = static_cast<std::int64_t>((state >> 20) % 7) - 2;
            add(arena, {uid}, {static_cast<counter_value_t>(value)});
            // Negating the value lets a plain ascending sort put the greatest value first and, in
            // a tie, the smaller uid: values 4, 4 and -2 with uids 1500, 1200 and 1100 come out as
            // 1200, 1500, 1100.
            expected.emplace_back(-value, uid);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint64_t> expected_uids;
        for (const auto& [negated, uid] : expected) {
            expected_uids.push_back(uid);
        }
        call_path_tree_t tree = arena.build();
        tree.compute_totals(1);
        sort_children(tree, true, 0, signed_counter_value_greater);
        EXPECT_EQ(shown_uids(tree, call_path_tree_t::thread_node), expected_uids) << count;
    }
}

TEST(sort_children, orders_every_level_of_a_hundred_thousand_frame_chain)
{
    call_path_arena_t arena(1);
    index_t node = call_path_tree_t::thread_node;
    for (std::uint64_t uid = 1; uid <= 100'000; ++uid) {
        // Each node gets one child, so there is nothing to reorder and depth is what counts: a
        // sort that called itself once per level would nest 100,000 calls.
        node = arena.child_of(node, uid);
    }
    call_path_tree_t tree = arena.build();
    sort_children(tree, true, 0, signed_counter_value_greater);
    index_t last = call_path_tree_t::thread_node;
    std::uint64_t levels = 0;
    // Follows the first child down to the node without children; a level lost in sorting would end
    // the walk early.
    while (!tree.ordered_children(last).empty()) {
        last = tree.ordered_children(last).front();
        ++levels;
    }
    EXPECT_EQ(levels, 100'000U);
}

}
}
