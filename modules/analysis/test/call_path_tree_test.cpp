/*
 * Exercises the call path tree and the arena that grows it. Stacks enter the arena through
 * child_of, node_of or add_sample, build() turns them into a tree with siblings side by side in
 * uid order and children after their parent, and compute_totals then fills totals and heights from
 * the self values. Display order is a separate step, since ordered_children stays empty until
 * child_order has been called. The tests also hold that a built tree stands on its own: it
 * survives moves, a reset of the arena and the arena's end.
 */
#include "analysis/report/call_path_tree.hpp"

#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_paths_result.hpp"

#include "call_stack_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace corvane::analysis::report {
namespace {

using index_t = call_path_tree_t::index_t;
using test::add_sample;
using test::node_view_t;
using test::top;
using test::values_t;

TEST(call_path_tree, a_child_is_created_once_per_parent_and_uid)
{
    // Parent and uid together name a node, so asking again for the same pair must return the same
    // index, or the samples of one function would be split over several nodes.
    call_path_arena_t arena(2);
    const index_t main = arena.child_of(call_path_tree_t::thread_node, 7);
    EXPECT_NE(main, call_path_tree_t::thread_node);
    EXPECT_EQ(arena.child_of(call_path_tree_t::thread_node, 7), main);
    // The same uid under another parent is another node.
    const index_t nested = arena.child_of(main, 7);
    EXPECT_NE(nested, main);
    EXPECT_EQ(arena.child_of(main, 7), nested);
    // Three nodes are the thread node, 7 below it, and 7 below that; the two repeated calls added
    // nothing.
    EXPECT_EQ(arena.size(), 3U);

    const call_path_tree_t tree = arena.build();
    EXPECT_EQ(tree.size(), 3U);
    const node_view_t node = top(tree).at({7, 7});
    ASSERT_TRUE(node.exists());
    // Nodes without samples have no self values, and no totals before they are computed.
    EXPECT_TRUE(node.self_values().empty());
    EXPECT_TRUE(node.total_values().empty());
    EXPECT_EQ(node.height(), 0U);
    EXPECT_FALSE(top(tree).child(8).exists());

    // A default tree still has its thread node, hence size 1 and not 0. Looking up a missing
    // child, here uid 0, answers none, which has to be checked before the result is used as an
    // index.
    const call_path_tree_t empty;
    EXPECT_EQ(empty.size(), 1U);
    EXPECT_EQ(empty.child_count(call_path_tree_t::thread_node), 0U);
    EXPECT_EQ(empty.find_child(call_path_tree_t::thread_node, 0), call_path_tree_t::none);
}

TEST(call_path_tree, siblings_are_neighbours_in_uid_order_whatever_order_they_came_in)
{
    // Both levels arrive out of order: 5, 9, 2 below the thread node and 30, 10, 20 below 5. An
    // implementation that kept insertion order would fail at either level.
    call_path_arena_t arena(1);
    add_sample(arena, {5, 30}, {1});
    add_sample(arena, {9}, {2});
    add_sample(arena, {5, 10}, {3});
    add_sample(arena, {5, 20, 1}, {4});
    add_sample(arena, {2}, {5});
    const call_path_tree_t tree = arena.build();

    // Reads a node's children as one run of indices starting at first_child and child_count long.
    // This works only because siblings are neighbours; a leaf gives an empty run.
    const auto uids_below = [&](index_t node) {
        std::vector<std::uint64_t> uids;
        for (index_t c = tree.first_child(node); c < tree.first_child(node) + tree.child_count(node); ++c) {
            uids.push_back(tree.uid(c));
        }
        return uids;
    };
    EXPECT_EQ(uids_below(call_path_tree_t::thread_node), (std::vector<std::uint64_t>{2, 5, 9}));
    const index_t five = tree.find_child(call_path_tree_t::thread_node, 5);
    ASSERT_NE(five, call_path_tree_t::none);
    EXPECT_EQ(uids_below(five), (std::vector<std::uint64_t>{10, 20, 30}));
    // Breadth first: a node's children come after it.
    for (index_t node = 0; node < tree.size(); ++node) {
        // Leaves are left out because they have no first child whose position could be compared.
        if (tree.child_count(node) != 0) {
            EXPECT_GT(tree.first_child(node), node);
        }
    }
    EXPECT_EQ(top(tree).at({5, 20, 1}).self_values(), (values_t{4}));
    EXPECT_EQ(top(tree).at({5, 10}).self_values(), (values_t{3}));
    EXPECT_EQ(top(tree).child(2).self_values(), (values_t{5}));
    // Node 20 was only passed through on the way to 1, so it exists but holds no self values.
    EXPECT_TRUE(top(tree).at({5, 20}).self_values().empty());
}

TEST(call_path_tree, compute_totals_adds_children_and_measures_height)
{
    // A sample may bring fewer values than the arena's three, as {5} does; the values it lacks add
    // nothing to the totals.
    call_path_arena_t arena(3);
    add_sample(arena, {1, 2, 3}, {1, 10, 7});
    add_sample(arena, {1, 4}, {2, 20, 7});
    add_sample(arena, {1}, {5});
    call_path_tree_t tree = arena.build();

    tree.compute_totals(2);

    const node_view_t thread = top(tree);
    EXPECT_EQ(thread.height(), 3U);
    EXPECT_TRUE(thread.self_values().empty());
    // First value 1 + 2 + 5 = 8, second 10 + 20 = 30. The third values, 7 and 7, are cut by the
    // count of 2.
    EXPECT_EQ(thread.total_values(), (values_t{8, 30}));
    const node_view_t main = thread.child(1);
    EXPECT_EQ(main.height(), 2U);
    EXPECT_EQ(main.total_values(), (values_t{8, 30}));
    // A node without samples of its own totals its children, sized to the count.
    const node_view_t a = thread.at({1, 2});
    EXPECT_TRUE(a.self_values().empty());
    EXPECT_EQ(a.total_values(), (values_t{1, 10}));
    EXPECT_EQ(a.height(), 1U);
    // Totals are cut to the count and leaves have height 0.
    const node_view_t c = thread.at({1, 2, 3});
    EXPECT_EQ(c.total_values(), (values_t{1, 10}));
    EXPECT_EQ(c.height(), 0U);

    // A count beyond the self values pads with zeros.
    tree.compute_totals(4);
    // Totals are worked out afresh from the self values: 8 stays 8 and does not double, and the
    // third value, cut before, returns as 7 + 7 = 14. The views taken before the second call read
    // the new totals, so they need not be fetched again.
    EXPECT_EQ(thread.total_values(), (values_t{8, 30, 14, 0}));
    EXPECT_EQ(c.total_values(), (values_t{1, 10, 7, 0}));
}

// Heights are found level by level; levels whose first nodes have no children, or whose
// children hang from their last node only, must measure as the recursive definition does.
TEST(call_path_tree, every_node_has_the_height_of_its_highest_child_plus_one)
{
    struct case_t {
        const char* name;
        std::vector<std::vector<std::uint64_t>> stacks;
    };
    // In the first case node 1 has a leaf, 2, and a chain 4, 5, 6. Heights go 6: 0, 5: 1, 4: 2, 1:
    // 3 and thread node: 4; taking the height from the first child alone would give node 1 a
    // height of 1.
    const std::vector<case_t> cases = {
        {"leaf first, deep last", {{1, 2}, {1, 4, 5, 6}}},
        {"deep first, leaf last", {{1, 4, 5, 6}, {1, 9}}},
        {"deep in the middle", {{1, 2}, {1, 3, 7, 8}, {1, 4}, {2}}},
        {"only the thread node's last child has children", {{1}, {2}, {3, 1, 1}}},
    };
    // Walks from the outermost frame inwards. Since child_of returns a node that is already there,
    // stacks with a common beginning share those nodes, and only the last node counts the sample.
    const auto add = [](call_path_arena_t& arena, const std::vector<std::uint64_t>& outer_to_inner) {
        index_t node = call_path_tree_t::thread_node;
        for (const std::uint64_t uid : outer_to_inner) {
            node = arena.child_of(node, uid);
        }
        arena.self_values(node)[0] += 1;
    };
    // Works the heights out a second way, in one backward pass over the indices, and compares
    // every node. It leans on children having higher indices than their parent, so a build that
    // broke that order would make the expected heights wrong too.
    const auto check = [](const call_path_tree_t& tree, const std::string& name) {
        // Zero is already the final height of a leaf, whose inner loop below does not run.
        std::vector<std::uint64_t> expected(tree.size(), 0);
        // Children come after their parent: from the last node, each child is final first.
        for (std::size_t node = tree.size(); node-- > 0;) {
            const index_t first = tree.first_child(static_cast<index_t>(node));
            for (index_t child = first; child < first + tree.child_count(static_cast<index_t>(node)); ++child) {
                expected[node] = std::max(expected[node], expected[child] + 1);
            }
        }
        for (index_t node = 0; node < tree.size(); ++node) {
            EXPECT_EQ(tree.height(node), expected[node]) << name << ", node " << node;
        }
    };
    for (const case_t& c : cases) {
        call_path_arena_t arena(1);
        for (const std::vector<std::uint64_t>& stack : c.stacks) {
            add(arena, stack);
        }
        call_path_tree_t tree = arena.build();
        tree.compute_totals(1);
        check(tree, c.name);
    }
    // And trees of random shape.
    std::uint64_t state = 5;
    // A fixed start value makes each run test the same trees, so a failing round can be repeated.
    // The unsigned product wraps around, which is well defined, and the shift drops the low bits
    // because they repeat with short periods in a generator of this kind.
    const auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    for (int round = 0; round < 20; ++round) {
        call_path_arena_t arena(1);
        for (int sample = 0; sample < 50; ++sample) {
            // Stacks have 1 to 8 frames with uids 1 to 4. So few uids make the 50 stacks share
            // beginnings and branch at many levels, where freely chosen uids would mostly give
            // separate chains.
            std::vector<std::uint64_t> stack(1 + next(8));
            for (std::uint64_t& uid : stack) {
                uid = 1 + next(4);
            }
            add(arena, stack);
        }
        call_path_tree_t tree = arena.build();
        tree.compute_totals(1);
        check(tree, "random round " + std::to_string(round));
    }
}

TEST(call_path_tree, a_chain_of_a_hundred_thousand_frames_is_built_and_summed)
{
    // Deep enough that code recursing once per frame, in building or in summing, could run out of
    // stack.
    constexpr std::uint64_t depth = 100'000;
    call_path_arena_t arena(1);
    index_t node = call_path_tree_t::thread_node;
    for (std::uint64_t uid = 1; uid <= depth; ++uid) {
        node = arena.child_of(node, uid);
    }
    arena.self_values(node)[0] = 3;
    call_path_tree_t tree = arena.build();
    tree.compute_totals(1);
    EXPECT_EQ(tree.height(call_path_tree_t::thread_node), depth);
    EXPECT_EQ(top(tree).total_values(), (values_t{3}));
    // A chain has one node per level, so with children placed after their parents the last index
    // is the innermost frame.
    const index_t last = static_cast<index_t>(tree.size() - 1);
    EXPECT_EQ(tree.uid(last), depth);
    EXPECT_EQ(tree.self_values(last)[0], 3U);
}

TEST(call_path_tree, children_have_no_display_order_until_one_is_given)
{
    call_path_arena_t arena(1);
    add_sample(arena, {4}, {1});
    add_sample(arena, {3, 2}, {1});
    add_sample(arena, {3, 1}, {1});
    call_path_tree_t tree = arena.build();
    const index_t three = tree.find_child(call_path_tree_t::thread_node, 3);
    // Empty here means that no order was given, not that there are no children: the thread node
    // has two, 3 and 4.
    EXPECT_TRUE(tree.ordered_children(call_path_tree_t::thread_node).empty());

    // Every node's children start in uid order; what is rearranged stays.
    const std::span<index_t> order = tree.child_order(call_path_tree_t::thread_node);
    ASSERT_EQ(order.size(), 2U);
    EXPECT_EQ(tree.uid(order[0]), 3U);
    // The span gives write access to the order kept in the tree, so the swap is seen by
    // ordered_children below.
    std::swap(order[0], order[1]);
    const std::span<const index_t> shown = tree.ordered_children(call_path_tree_t::thread_node);
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(tree.uid(shown[0]), 4U);
    // The order was asked for at the thread node only, yet the children of 3 have theirs as well,
    // 1 before 2, although 2 was added first.
    const std::span<const index_t> below = tree.ordered_children(three);
    ASSERT_EQ(below.size(), 2U);
    EXPECT_EQ(tree.uid(below[0]), 1U);
    EXPECT_EQ(tree.uid(below[1]), 2U);
    EXPECT_TRUE(tree.ordered_children(shown[0]).empty());
}

TEST(call_path_tree, a_reset_arena_grows_another_tree_and_paths_are_found_again)
{
    call_path_arena_t arena(1);
    // Frames are listed from the innermost outwards, so 3, 2, 1 here is the path 1, 2, 3 from the
    // thread node down.
    const std::vector<profile::report_frame_t> inner_first = {{profile::global_symbol_uid_t(3)},
                                                              {profile::global_symbol_uid_t(2)},
                                                              {profile::global_symbol_uid_t(1)}};
    const index_t leaf = arena.node_of(inner_first);
    // Found again, also through the recently seen paths; a suffix of it is another node.
    EXPECT_EQ(arena.node_of(inner_first), leaf);
    // Without its first frame the list is 2, 1, which names the path 1, 2: the parent of leaf.
    const index_t caller = arena.node_of(std::span(inner_first).subspan(1));
    EXPECT_NE(caller, leaf);
    arena.self_values(leaf)[0] += 1;
    arena.self_values(caller)[0] += 2;
    call_path_tree_t first = arena.build();
    first.compute_totals(1);
    EXPECT_EQ(top(first).at({1, 2, 3}).self_values(), (values_t{1}));
    // The caller's own 2 plus 1 from leaf below it.
    EXPECT_EQ(top(first).at({1, 2}).total_values(), (values_t{3}));

    arena.reset();
    EXPECT_EQ(arena.size(), 1U);
    add_sample(arena, {1}, {5});
    // The same frames as before the reset. Paths remembered from the first tree must be forgotten
    // with it, or this would return an index that means nothing in the new one. No value is added
    // to the node, so the second tree's total stays at 5.
    const index_t again = arena.node_of(inner_first);
    call_path_tree_t second = arena.build();
    second.compute_totals(1);
    EXPECT_EQ(top(second).total_values(), (values_t{5}));
    EXPECT_TRUE(top(second).at({1, 2, 3}).exists());
    EXPECT_NE(again, call_path_tree_t::thread_node);
    // The first tree owns its nodes: the arena's reuse leaves it as it was.
    EXPECT_EQ(top(first).total_values(), (values_t{3}));
}

TEST(call_paths, trees_keep_their_nodes_through_moves)
{
    call_paths_t first;
    for (const std::uint64_t thread : {10U, 11U}) {
        // This arena ends with each pass of the loop, so the trees kept in the map must not lean
        // on it.
        call_path_arena_t arena(2);
        add_sample(arena, {1, 2, 3}, {thread, 1});
        first.threads[thread] = arena.build();
        first.threads[thread].compute_totals(2);
    }
    call_paths_t second;
    // Gives the target a tree of its own, so that the assignment has something to replace; the
    // size of 2 checked below shows that thread 20 is gone.
    second.threads[20] = call_path_tree_t();
    second = std::move(first);
    const call_paths_t third(std::move(second));
    ASSERT_EQ(third.threads.size(), 2U);
    for (const std::uint64_t thread : {10U, 11U}) {
        const node_view_t leaf = top(third.threads.at(thread)).at({1, 2, 3});
        ASSERT_TRUE(leaf.exists()) << thread;
        EXPECT_EQ(leaf.self_values(), (values_t{thread, 1}));
        EXPECT_EQ(top(third.threads.at(thread)).total_values(), (values_t{thread, 1}));
    }
}

}
}
