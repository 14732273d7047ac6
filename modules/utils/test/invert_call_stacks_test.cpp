/*
 * Builds call path trees by hand, inverts them and checks the single tree that results. Paths go
 * into an arena from the outermost function to the innermost, and build() turns the arena into the
 * tree of one thread. invert_call_stacks then replaces the threads by one system-wide tree in
 * which the function where samples ended comes first and its callers follow below.
 */
#include "utils/invert_call_stacks.hpp"

#include "analysis/model/unique_thread_id.hpp"
#include "analysis/report/call_path_arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::call_path_arena_t;
using analysis::report::call_path_tree_t;
using analysis::report::call_paths_t;
using index_t = call_path_tree_t::index_t;
using values_t = std::vector<counter_value_t>;

// Walks from the thread node along the path and adds the values to the last node only. For {1, 2,
// 3} and {1, 10}, node 3 gets 1 and 10 while nodes 1 and 2 get nothing. There must be no more
// values than the arena has counters.
void add(call_path_arena_t& arena, std::initializer_list<std::uint64_t> outer_to_inner, std::initializer_list<counter_value_t> self)
{
    index_t node = call_path_tree_t::thread_node;
    for (const std::uint64_t uid : outer_to_inner) {
        node = arena.child_of(node, uid);
    }
    std::size_t i = 0;
    for (const counter_value_t value : self) {
        arena.self_values(node)[i++] += value;
    }
}

/// The node at a path below the thread node, none when a step is missing.
index_t find(const call_path_tree_t& tree, std::initializer_list<std::uint64_t> path)
{
    index_t node = call_path_tree_t::thread_node;
    for (const std::uint64_t uid : path) {
        if (node == call_path_tree_t::none) {
            break;
        }
        node = tree.find_child(node, uid);
    }
    return node;
}

values_t self_of(const call_path_tree_t& tree, std::initializer_list<std::uint64_t> path)
{
    // A missing node fails the test here, so an empty result without a failure means a node that
    // exists but has no values of its own. The check cannot be an ASSERT, which returns no value.
    const index_t node = find(tree, path);
    EXPECT_NE(node, call_path_tree_t::none);
    if (node == call_path_tree_t::none) {
        return {};
    }
    const auto values = tree.self_values(node);
    return {values.begin(), values.end()};
}

// The reference points into the given paths, which must outlive it. at() throws if the system-wide
// tree is missing.
const call_path_tree_t& system_tree(const call_paths_t& paths)
{
    EXPECT_EQ(paths.threads.size(), 1U);
    return paths.threads.at(static_cast<std::uint64_t>(unique_thread_id_t::system_wide));
}

TEST(invert_call_stacks, turns_the_stacks_of_every_thread_upside_down_into_one_tree)
{
    call_paths_t paths;
    call_path_arena_t hundred(3);
    add(hundred, {1, 2, 3}, {1, 10});
    add(hundred, {1, 4}, {2, 20});
    add(hundred, {1}, {5, 0});
    paths.threads[100] = hundred.build();
    call_path_arena_t two_hundred(3);
    add(two_hundred, {4}, {3, 30, 1});
    paths.threads[200] = two_hundred.build();

    // The arenas hold three values per node, but 2 is passed here. Below, the nodes keep all three
    // of their own values while the totals have two.
    invert_call_stacks(paths, 2);
    const call_path_tree_t& tree = system_tree(paths);
    // The function where samples ended comes first, its callers below it.
    EXPECT_EQ(tree.child_count(call_path_tree_t::thread_node), 3U);
    EXPECT_EQ(self_of(tree, {1}), (values_t{5, 0, 0}));
    EXPECT_TRUE(self_of(tree, {3}).empty());
    EXPECT_TRUE(self_of(tree, {3, 2}).empty());
    EXPECT_EQ(self_of(tree, {3, 2, 1}), (values_t{1, 10, 0}));
    // Both threads' samples in 4 meet in one node.
    EXPECT_EQ(self_of(tree, {4}), (values_t{3, 30, 1}));
    EXPECT_EQ(self_of(tree, {4, 1}), (values_t{2, 20, 0}));
    // A node without samples brings no node of its own.
    EXPECT_EQ(find(tree, {2}), call_path_tree_t::none);

    // The sums run over both threads: 1 + 2 + 5 + 3 = 11 and 10 + 20 + 0 + 30 = 60.
    const auto totals = tree.total_values(call_path_tree_t::thread_node);
    EXPECT_EQ(values_t(totals.begin(), totals.end()), (values_t{11, 60}));
    // The longest inverted path is 3, 2, 1.
    EXPECT_EQ(tree.height(call_path_tree_t::thread_node), 3U);
    EXPECT_EQ(paths.height, 3U);
}

TEST(invert_call_stacks, no_threads_give_an_empty_system_wide_tree)
{
    call_paths_t paths;
    invert_call_stacks(paths, 1);
    const call_path_tree_t& tree = system_tree(paths);
    // The one node is the thread node, which does not count towards the height.
    EXPECT_EQ(tree.size(), 1U);
    EXPECT_EQ(paths.height, 0U);
}

TEST(invert_call_stacks, a_chain_of_a_hundred_thousand_frames_is_turned_over)
{
    // Deep enough that a recursion with one call per frame could exhaust the stack.
    constexpr std::uint64_t depth = 100'000;
    // One sample's frames, innermost first, as the report decodes them.
    std::vector<analysis::profile::report_frame_t> frames;
    // The counter is unsigned, so the loop has to stop at 1. A condition of uid >= 0 would always
    // hold.
    for (std::uint64_t uid = depth; uid >= 1; --uid) {
        frames.push_back({analysis::profile::global_symbol_uid_t(uid)});
    }
    call_path_arena_t arena(1);
    arena.self_values(arena.node_of(frames))[0] = 3;
    call_paths_t paths;
    paths.threads[1] = arena.build();

    invert_call_stacks(paths, 1);
    const call_path_tree_t& tree = system_tree(paths);
    EXPECT_EQ(paths.height, depth);
    // Inverted, the innermost frame comes first.
    ASSERT_EQ(tree.child_count(call_path_tree_t::thread_node), 1U);
    EXPECT_EQ(tree.uid(tree.first_child(call_path_tree_t::thread_node)), depth);
    EXPECT_EQ(tree.total_values(call_path_tree_t::thread_node)[0], 3U);
}

}
}
