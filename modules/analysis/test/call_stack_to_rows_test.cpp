#include "analysis/report/call_stack_to_rows.hpp"

#include "call_stack_tree.hpp"
#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using profile::global_symbol_uid_t;
using test::add_sample;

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
        metadata.add_symbol(global_symbol_uid_t(1), global_symbol_uid_t::unknown, "app", "main", "");
        metadata.add_symbol(global_symbol_uid_t(2), global_symbol_uid_t::unknown, "app", "parse", "");
        metadata.add_symbol(global_symbol_uid_t(3), global_symbol_uid_t::unknown, "libc.so", "read", "");
        add_sample(root, 9, {1, 2, 3}, {1});
        add_sample(root, 9, {1, 0}, {2});
        add_sample(root, 9, {1}, {4});
    }

    /// Orders every node's children by ascending uid, standing in for the writer's sort.
    static void order(call_stack_node_t& node)
    {
        node.ordered_children.clear();
        for (auto& [uid, child] : node.children) {
            node.ordered_children.push_back(uid);
            order(*child);
        }
        std::sort(node.ordered_children.begin(), node.ordered_children.end());
    }

    raw_profile_metadata_t metadata;
    call_stack_children_t root;
};

TEST_F(call_stack_to_rows_test, yields_rows_depth_first_in_child_order)
{
    call_stack_node_t& thread = call_stack_node_t::get_or_add_child(root, 9);
    thread.compute_totals(1);
    order(thread);

    const std::vector<thread_call_paths_t> threads = call_stack_to_rows(root, metadata);
    ASSERT_EQ(threads.size(), 1U);
    EXPECT_EQ(threads[0].thread_uid, 9U);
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
    EXPECT_EQ(read.parent, threads[0].rows[2].node);
    EXPECT_EQ(threads[0].rows[0].parent, &thread);
}

TEST_F(call_stack_to_rows_test, visitor_sees_the_rows_of_one_thread_in_the_same_order)
{
    add_sample(root, 4, {3, 2}, {6});
    for (auto& [uid, node] : root) {
        node->compute_totals(1);
        order(*node);
    }
    const std::vector<thread_call_paths_t> threads = call_stack_to_rows(root, metadata);
    ASSERT_EQ(threads.size(), 2U);
    for (const thread_call_paths_t& listed : threads) {
        thread_call_paths_t visited{listed.thread_uid, {}};
        for_each_call_path_row(*root.at(listed.thread_uid), metadata,
                               [&](const call_path_row_t& row) { visited.rows.push_back(row); });
        EXPECT_EQ(summaries(visited), summaries(listed)) << listed.thread_uid;
        ASSERT_EQ(visited.rows.size(), listed.rows.size());
        for (std::size_t i = 0; i < visited.rows.size(); ++i) {
            EXPECT_EQ(visited.rows[i].parent, listed.rows[i].parent) << i;
            EXPECT_EQ(visited.rows[i].node, listed.rows[i].node) << i;
        }
    }
    EXPECT_EQ(summaries(threads[0]).size() + summaries(threads[1]).size(), 6U);
}

TEST_F(call_stack_to_rows_test, unsorted_tree_has_threads_without_rows)
{
    call_stack_node_t::get_or_add_child(root, 0);
    const std::vector<thread_call_paths_t> threads = call_stack_to_rows(root, metadata);
    ASSERT_EQ(threads.size(), 2U);
    EXPECT_TRUE(threads[0].rows.empty());
    EXPECT_TRUE(threads[1].rows.empty());
}

TEST_F(call_stack_to_rows_test, rejects_broken_trees)
{
    struct case_t {
        const char* name;
        void (*damage)(call_stack_children_t&);
        std::string expected;
    };
    const std::vector<case_t> cases = {
        {"ordered uid missing from the children",
         [](call_stack_children_t& r) { r.at(9)->ordered_children = {1, 5}; },
         "it != children.end()"},
        {"thread without a node", [](call_stack_children_t& r) { r[10] = nullptr; }, "node != nullptr"},
    };
    for (const auto& c : cases) {
        order(*root.at(9));
        c.damage(root);
        try {
            call_stack_to_rows(root, metadata);
            ADD_FAILURE() << c.name << ": no assertion failure";
        }
        catch (const assertion_failure_t& failure) {
            EXPECT_EQ(failure.what(), c.expected) << c.name;
        }
        root.erase(10);
    }
}

}
}
