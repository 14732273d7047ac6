#include "utils/sort_children.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <cstdint>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::call_stack_node_t;

call_stack_node_t& child(call_stack_node_t& node, std::uint64_t uid, std::vector<counter_value_t> self,
                         std::vector<counter_value_t> total)
{
    call_stack_node_t& result = call_stack_node_t::get_or_add_child(node.children, uid);
    result.self_values = std::move(self);
    result.total_values = std::move(total);
    return result;
}

TEST(sort_children, greatest_value_first_ties_by_uid_at_every_level)
{
    call_stack_node_t root;
    child(root, 40, {1}, {5});
    child(root, 10, {9}, {5});
    child(root, 30, {}, {});  // no entry 0: counts as 0
    call_stack_node_t& big = child(root, 20, {0}, {8});
    child(big, 2, {3}, {3});
    child(big, 1, {4}, {4});
    // Counter values compare as signed: all bits set is -1, below 0.
    child(root, 50, {0}, {~counter_value_t{0}});

    sort_children(root, true, 0, signed_counter_value_greater);
    EXPECT_EQ(root.ordered_children, (std::vector<std::uint64_t>{20, 10, 40, 30, 50}));
    EXPECT_EQ(big.ordered_children, (std::vector<std::uint64_t>{1, 2}));

    sort_children(root, false, 0, signed_counter_value_greater);
    EXPECT_EQ(root.ordered_children, (std::vector<std::uint64_t>{10, 40, 20, 30, 50}));

    // Sorting again gives the same order; a column beyond the vectors counts as 0 everywhere.
    sort_children(root, true, 3, signed_counter_value_greater);
    EXPECT_EQ(root.ordered_children, (std::vector<std::uint64_t>{10, 20, 30, 40, 50}));
}

TEST(sort_children, few_and_many_siblings_come_in_the_same_order)
{
    // Values repeat, so that ties by uid are met on both sides of the size where the sort
    // changes its method.
    for (const std::uint64_t count : {2U, 15U, 16U, 17U, 40U, 300U}) {
        call_stack_node_t root;
        std::vector<std::pair<std::int64_t, std::uint64_t>> expected;
        std::uint64_t state = count;
        for (std::uint64_t i = 0; i < count; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const std::uint64_t uid = 1000 + (state >> 40) % 100000;
            if (root.children.contains(uid)) {
                continue;
            }
            const auto value = static_cast<std::int64_t>((state >> 20) % 7) - 2;
            child(root, uid, {}, {static_cast<counter_value_t>(value)});
            expected.emplace_back(-value, uid);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::uint64_t> expected_uids;
        for (const auto& [negated, uid] : expected) {
            expected_uids.push_back(uid);
        }
        sort_children(root, true, 0, signed_counter_value_greater);
        EXPECT_EQ(root.ordered_children, expected_uids) << count;
    }
}

TEST(sort_children, orders_every_level_of_a_hundred_thousand_frame_chain)
{
    call_stack_node_t root;
    call_stack_node_t* node = &root;
    for (std::uint64_t uid = 1; uid <= 100'000; ++uid) {
        node = &call_stack_node_t::get_or_add_child(node->children, uid);
    }
    sort_children(root, true, 0, signed_counter_value_greater);
    const call_stack_node_t* last = &root;
    std::uint64_t levels = 0;
    while (!last->ordered_children.empty()) {
        last = last->children.at(last->ordered_children.front()).get();
        ++levels;
    }
    EXPECT_EQ(levels, 100'000U);
}

}
}
