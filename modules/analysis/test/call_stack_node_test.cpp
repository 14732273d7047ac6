/*
 * Exercises the call tree made of separate nodes, each holding its children in a map keyed by uid.
 * Nodes are made on demand by get_or_add_child, compute_totals sums values and heights upwards
 * from the leaves, and merge_path adds a subtree to another node with its stacks turned round. The
 * last tests cover call_paths_t, which owns both the thread nodes and the arenas some of them are
 * allocated from, so that a move has to carry the two together.
 */
#include "analysis/report/call_stack_node.hpp"

#include "analysis/report/call_paths_result.hpp"

#include "call_stack_tree.hpp"
#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <utility>
#include <vector>

namespace corvane::analysis::report {
namespace {

using test::add_sample;
using test::find_node;
using values_t = call_stack_node_t::values_t;

TEST(call_stack_node, get_or_add_child_creates_an_empty_node_once)
{
    call_stack_children_t root;
    call_stack_node_t& created = call_stack_node_t::get_or_add_child(root, 7);
    EXPECT_EQ(created.height, 0U);
    EXPECT_TRUE(created.children.empty() && created.self_values.empty() && created.total_values.empty()
                && created.ordered_children.empty());
    created.self_values = {1};
    // Comparing addresses shows that the second call found the node and did not replace it; the
    // reference from the first call is still good.
    EXPECT_EQ(&call_stack_node_t::get_or_add_child(root, 7), &created);
    EXPECT_EQ(root.size(), 1U);
}

TEST(call_stack_node, compute_totals_adds_children_and_measures_height)
{
    call_stack_children_t root;
    add_sample(root, 100, {1, 2, 3}, {1, 10, 7});
    add_sample(root, 100, {1, 4}, {2, 20, 7});
    add_sample(root, 100, {1}, {5});
    call_stack_node_t& thread = call_stack_node_t::get_or_add_child(root, 100);

    thread.compute_totals(2);

    EXPECT_EQ(thread.height, 3U);
    EXPECT_TRUE(thread.self_values.empty());
    // The sums are 1 + 2 + 5 = 8 and 10 + 20 = 30, with nothing from {5} in the second place.
    EXPECT_EQ(thread.total_values, (values_t{8, 30}));
    const call_stack_node_t* main = find_node(root, {100, 1});
    EXPECT_EQ(main->height, 2U);
    EXPECT_EQ(main->total_values, (values_t{8, 30}));
    // A node without samples of its own totals its children, sized to the count.
    const call_stack_node_t* a = find_node(root, {100, 1, 2});
    EXPECT_TRUE(a->self_values.empty());
    EXPECT_EQ(a->total_values, (values_t{1, 10}));
    EXPECT_EQ(a->height, 1U);
    // Totals are cut to the count and leaves have height 0.
    const call_stack_node_t* c = find_node(root, {100, 1, 2, 3});
    EXPECT_EQ(c->total_values, (values_t{1, 10}));
    EXPECT_EQ(c->height, 0U);

    thread.compute_totals(4);
    // A second call starts again from the self values: 8 and 30 do not grow, the third place
    // becomes 7 + 7 = 14, and the fourth, which no sample has, is zero.
    EXPECT_EQ(thread.total_values, (values_t{8, 30, 14, 0}));
}

TEST(call_stack_node, merge_path_turns_stacks_upside_down)
{
    call_stack_children_t top_down;
    add_sample(top_down, 100, {1, 2, 3}, {1, 10});
    add_sample(top_down, 100, {1, 4}, {2, 20});
    add_sample(top_down, 100, {1}, {5, 0});
    add_sample(top_down, 200, {4}, {3, 30, 1});

    call_stack_children_t inverted;
    // One node gathers the stacks of both threads. Its key has all bits set, which keeps it apart
    // from the thread ids 100 and 200.
    call_stack_node_t& target = call_stack_node_t::get_or_add_child(inverted, ~std::uint64_t{0});
    for (const auto& [thread, node] : top_down) {
        for (const auto& [uid, child] : node->children) {
            // The path must already end with the uid of the node handed to merge_path, because a
            // node does not know its own uid; that is the key in its parent's map.
            std::vector<std::uint64_t> path{uid};
            target.merge_path(path, *child);
            // The path comes back as it went in, whatever merge_path does with it on the way down,
            // so a caller can go on using it.
            EXPECT_EQ(path, std::vector<std::uint64_t>{uid});
        }
    }

    // The function where samples ended comes first, its callers below it.
    EXPECT_EQ(target.children.size(), 3U);
    EXPECT_EQ(find_node(target.children, {1})->self_values, (values_t{5, 0}));
    EXPECT_TRUE(find_node(target.children, {3})->self_values.empty());
    EXPECT_TRUE(find_node(target.children, {3, 2})->self_values.empty());
    // Stack 1, 2, 3 is now read 3, 2, 1. Its values sit at the end of the turned path, which is
    // why 3 and 3, 2 above have none of their own.
    EXPECT_EQ(find_node(target.children, {3, 2, 1})->self_values, (values_t{1, 10}));
    // Both threads' samples in 4 meet in one node; the shorter vector grows.
    EXPECT_EQ(find_node(target.children, {4})->self_values, (values_t{3, 30, 1}));
    // In thread 100 function 4 was called from 1, so its values lie one level further down; in
    // thread 200 the stack was 4 alone and ends at 4 itself.
    EXPECT_EQ(find_node(target.children, {4, 1})->self_values, (values_t{2, 20}));
    // A node without samples brings no node of its own.
    EXPECT_EQ(find_node(target.children, {2}), nullptr);

    target.compute_totals(2);
    // Turning stacks round loses no samples: 5 + 1 + 3 + 2 = 11 and 0 + 10 + 30 + 20 = 60.
    EXPECT_EQ(target.total_values, (values_t{11, 60}));
    EXPECT_EQ(target.height, 3U);
}

TEST(call_stack_node, merge_path_needs_a_path)
{
    call_stack_node_t target;
    call_stack_node_t source;
    std::vector<std::uint64_t> path;
    try {
        target.merge_path(path, source);
        // FAIL records a failure and returns from the test, so a merge_path that accepts the empty
        // path cannot pass unnoticed.
        FAIL() << "no assertion failure";
    }
    catch (const assertion_failure_t& failure) {
        // The message is the text of the condition that failed, so rewording the assertion means
        // changing this string as well.
        EXPECT_STREQ(failure.what(), "!tree_path.empty()");
    }
}

TEST(call_stack_node, a_chain_of_a_hundred_thousand_frames_is_summed_merged_and_released)
{
    // At this depth one level of recursion per frame could exhaust the stack. That goes for
    // summing and merging, and also for the destructors of root and inverted, which run when the
    // test ends.
    constexpr std::uint64_t depth = 100'000;
    call_stack_children_t root;
    call_stack_node_t& thread = call_stack_node_t::get_or_add_child(root, 1);
    call_stack_node_t* node = &thread;
    for (std::uint64_t uid = 1; uid <= depth; ++uid) {
        node = &call_stack_node_t::get_or_add_child(node->children, uid);
    }
    node->self_values = {3};
    thread.compute_totals(1);
    EXPECT_EQ(thread.height, depth);
    EXPECT_EQ(thread.total_values, (values_t{3}));

    // Inverted, the innermost frame comes first.
    call_stack_node_t inverted;
    std::vector<std::uint64_t> path = {1};
    inverted.merge_path(path, *thread.children.at(1));
    EXPECT_EQ(path, (std::vector<std::uint64_t>{1}));
    inverted.compute_totals(1);
    EXPECT_EQ(inverted.height, depth);
    ASSERT_EQ(inverted.children.size(), 1U);
    // The only sample ended in the innermost frame, so the turned tree starts with that frame's
    // uid and has no other child at the top.
    EXPECT_EQ(inverted.children.begin()->first, depth);
    EXPECT_EQ(inverted.total_values, (values_t{3}));
}

/// A thread node with a chain of uids 1, 2, 3 under it, the last holding self values, made from
/// the resource; the nodes below come from the resource the thread node hands on.
void add_chain(call_stack_children_t& root, std::uint64_t thread, std::pmr::memory_resource* resource)
{
    // The resource is passed for the thread node only. The calls below it name none, so the checks
    // on the leaf show whether each node hands its resource on to its children.
    call_stack_node_t& thread_node = call_stack_node_t::get_or_add_child(root, thread, resource);
    call_stack_node_t& leaf = call_stack_node_t::get_or_add_child(
        call_stack_node_t::get_or_add_child(call_stack_node_t::get_or_add_child(thread_node.children, 1).children, 2)
            .children,
        3);
    // Assigning a list fills the vector but keeps its allocator, so the values are stored in the
    // node's own resource.
    leaf.self_values = {thread, 1};
    EXPECT_EQ(leaf.children.get_allocator().resource(), resource);
    EXPECT_EQ(leaf.self_values.get_allocator().resource(), resource);
    thread_node.compute_totals(2);
}

void expect_chain(const call_paths_t& paths, std::uint64_t thread)
{
    // A missing leaf ends this function before it is dereferenced, but ASSERT_NE returns from here
    // only and the calling test goes on.
    const call_stack_node_t* leaf = find_node(paths.root, {thread, 1, 2, 3});
    ASSERT_NE(leaf, nullptr) << thread;
    EXPECT_EQ(leaf->self_values, (values_t{thread, 1}));
    EXPECT_EQ(paths.root.at(thread)->total_values, (values_t{thread, 1}));
}

// Trees in arenas must be let go before their arenas, whichever way the call paths move; a
// thread node from the heap beside them is still destroyed (the leak checker sees it otherwise).
TEST(call_paths, arena_trees_outlive_moves_and_go_with_their_arenas)
{
    // Holds two trees in an arena each and one on the heap, so a move meets both kinds in one map.
    call_paths_t first;
    add_chain(first.root, 10, first.add_arena());
    add_chain(first.root, 11, first.add_arena());
    add_chain(first.root, 12, std::pmr::new_delete_resource());

    constexpr std::uint64_t moved[] = {10, 11, 12};
    call_paths_t second;
    // The target has a tree of each kind too. The assignment must let go of thread 20 before its
    // arena, and must destroy thread 21 node by node, since no arena would free it.
    add_chain(second.root, 20, second.add_arena());
    add_chain(second.root, 21, std::pmr::new_delete_resource());
    second = std::move(first);
    // Two arenas and three threads are exactly what first held; nothing of 20 and 21 is left over.
    EXPECT_EQ(second.arenas.size(), 2U);
    EXPECT_EQ(second.root.size(), 3U);
    for (const std::uint64_t thread : moved) {
        expect_chain(second, thread);
    }

    const call_paths_t third(std::move(second));
    EXPECT_EQ(third.arenas.size(), 2U);
    for (const std::uint64_t thread : moved) {
        expect_chain(third, thread);
    }
}

}
}
