/*
 * Exercises the step from call path trees to flat rows. Each thread's tree is walked depth first
 * in its display order, labels come from the metadata by uid, and threads are listed by id. The
 * fixture builds one tree for thread 9 without totals or order, and the tests add these before
 * asking for rows, because a tree without display order yields none. The list from
 * call_stack_to_rows is also compared with the rows for_each_call_path_row hands to a callback.
 */
#include "analysis/report/call_stack_to_rows.hpp"

#include "call_stack_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using profile::global_symbol_uid_t;
using test::add_sample;

// Holds copies of the row fields that are compared, so whole lists can be checked with one
// EXPECT_EQ. Parent, node and totals are left out and need checks of their own.
struct row_summary_t {
    std::uint64_t uid;
    std::string symbol;
    std::uint64_t depth;
    std::vector<counter_value_t> self;
    bool operator==(const row_summary_t&) const = default;
};

std::vector<row_summary_t> summaries(const thread_call_paths_t& thread)
{
    std::vector<row_summary_t> result;
    for (const call_path_row_t& row : thread.rows) {
        result.push_back({static_cast<std::uint64_t>(row.labels.uid), std::string(row.labels.symbol), row.depth,
                          std::vector<counter_value_t>(row.self.begin(), row.self.end())});
    }
    return result;
}

class call_stack_to_rows_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only uids 1 to 3 get a symbol. Uid 0, used in a stack below, has none, and its row is
        // expected with an empty name.
        metadata.add_symbol(global_symbol_uid_t(1), global_symbol_uid_t::unknown, "app", "main", "");
        metadata.add_symbol(global_symbol_uid_t(2), global_symbol_uid_t::unknown, "app", "parse", "");
        metadata.add_symbol(global_symbol_uid_t(3), global_symbol_uid_t::unknown, "libc.so", "read", "");
        call_path_arena_t arena(1);
        add_sample(arena, {1, 2, 3}, {1});
        add_sample(arena, {1, 0}, {2});
        add_sample(arena, {1}, {4});
        paths.threads[9] = arena.build();
    }

    /// Gives every node's children their uid order, standing in for the writer's sort.
    static void order(call_path_tree_t& tree)
    {
        for (call_path_tree_t::index_t node = 0; node < tree.size(); ++node) {
            tree.child_order(node);
        }
    }

    raw_profile_metadata_t metadata;
    call_paths_t paths;
};

TEST_F(call_stack_to_rows_test, yields_rows_depth_first_in_child_order)
{
    call_path_tree_t& thread = paths.threads.at(9);
    thread.compute_totals(1);
    order(thread);

    const std::vector<thread_call_paths_t> threads = call_stack_to_rows(paths, metadata);
    ASSERT_EQ(threads.size(), 1U);
    EXPECT_EQ(threads[0].thread_uid, 9U);
    // Depth counts from the thread node's children, since the thread node has no row: main is at
    // 0. Uid 0 precedes 2 in uid order, and read follows parse at once because a subtree is
    // finished before the next sibling.
    const std::vector<row_summary_t> expected = {
        {1, "main", 0, {4}},
        {0, "", 1, {2}},
        {2, "parse", 1, {}},
        {3, "read", 2, {1}},
    };
    EXPECT_EQ(summaries(threads[0]), expected);
    const call_path_row_t& read = threads[0].rows[3];
    EXPECT_EQ(read.labels.image, "libc.so");
    EXPECT_EQ(std::vector<counter_value_t>(read.total.begin(), read.total.end()), std::vector<counter_value_t>{1});
    // Parent and node are indices into the tree, not positions in the list of rows, so a top row
    // can name the thread node although that has no row.
    EXPECT_EQ(read.parent, threads[0].rows[2].node);
    EXPECT_EQ(threads[0].rows[0].parent, call_path_tree_t::thread_node);
    EXPECT_EQ(thread.uid(threads[0].rows[2].node), 2U);
}

TEST_F(call_stack_to_rows_test, rows_follow_the_given_order_and_threads_come_in_id_order)
{
    call_path_arena_t arena(1);
    add_sample(arena, {3, 2}, {6});
    // Thread 4 is added after thread 9 and must still come out first.
    paths.threads[4] = arena.build();
    for (auto& [uid, tree] : paths.threads) {
        tree.compute_totals(1);
        order(tree);
    }
    // Thread 9's main shows its children in reverse uid order.
    call_path_tree_t& nine = paths.threads.at(9);
    const std::span<call_path_tree_t::index_t> below_main = nine.child_order(nine.find_child(call_path_tree_t::thread_node, 1));
    // Reverses the order kept in the tree itself. In the rows, parse then comes before uid 0 and
    // takes its child read along.
    std::reverse(below_main.begin(), below_main.end());

    const std::vector<thread_call_paths_t> threads = call_stack_to_rows(paths, metadata);
    ASSERT_EQ(threads.size(), 2U);
    EXPECT_EQ(threads[0].thread_uid, 4U);
    EXPECT_EQ(summaries(threads[1]), (std::vector<row_summary_t>{
                                         {1, "main", 0, {4}},
                                         {2, "parse", 1, {}},
                                         {3, "read", 2, {1}},
                                         {0, "", 1, {2}},
                                     }));
    for (const thread_call_paths_t& listed : threads) {
        thread_call_paths_t visited{listed.thread_uid, {}};
        for_each_call_path_row(paths.threads.at(listed.thread_uid), metadata,
                               [&](const call_path_row_t& row) { visited.rows.push_back(row); });
        EXPECT_EQ(summaries(visited), summaries(listed)) << listed.thread_uid;
        // Stops here if the counts differ, so the loop below cannot index past the end of the
        // shorter list.
        ASSERT_EQ(visited.rows.size(), listed.rows.size());
        for (std::size_t i = 0; i < visited.rows.size(); ++i) {
            EXPECT_EQ(visited.rows[i].parent, listed.rows[i].parent) << i;
            EXPECT_EQ(visited.rows[i].node, listed.rows[i].node) << i;
        }
    }
    // Two rows for the stack 3, 2 and four for thread 9. Without this the comparison above would
    // also hold if both ways gave no rows at all.
    EXPECT_EQ(summaries(threads[0]).size() + summaries(threads[1]).size(), 6U);
}

TEST_F(call_stack_to_rows_test, unsorted_tree_has_threads_without_rows)
{
    // Thread 0 has nothing but its thread node, while thread 9 has nodes but no display order.
    // Both stay in the result with empty rows, so callers must expect threads that have none.
    paths.threads[0] = call_path_tree_t();
    const std::vector<thread_call_paths_t> threads = call_stack_to_rows(paths, metadata);
    ASSERT_EQ(threads.size(), 2U);
    EXPECT_TRUE(threads[0].rows.empty());
    EXPECT_TRUE(threads[1].rows.empty());
}

}
}
