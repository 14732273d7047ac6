/*
 * Checks the predicate that column_filter builds from counter totals and column descriptions, and
 * the one from show_all_columns, which must accept the same indexes.
 */
#include "utils/column_filter.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::report_column_t;

TEST(column_filter, leaves_out_zero_totals_and_hidden_columns)
{
    // Only the first four columns have totals. For indexes 4 and 5 the visibility flag alone
    // decides, so "derived" shows and "hidden derived" does not.
    const std::vector<counter_value_t> totals = {5, 0, 7, 0};
    const std::vector<report_column_t> columns = {
        {"", "shown", true},
        {"", "zero total", true},
        {"", "hidden raw counter", false},
        {"", "hidden with zero total", false},
        {"", "derived", true},
        {"", "hidden derived", false},
    };
    const column_filter_t filter = column_filter(totals, columns);
    const column_filter_t all = show_all_columns();
    const std::vector<bool> expected = {true, false, false, false, true, false};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(filter(i), expected[i]) << columns[i].title;
        EXPECT_TRUE(all(i)) << columns[i].title;
    }
    // A zero total excludes the column even past the end of the column list.
    const std::vector<counter_value_t> long_totals = {1, 1, 1, 1, 1, 1, 0};
    EXPECT_FALSE(column_filter(long_totals, columns)(6));
    try {
        // With four totals, index 6 gets past the zero check and must fail the column bound
        // instead.
        filter(6);
        FAIL() << "no assertion failure";
    }
    catch (const assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "column_index < columns.size()");
    }
}

}
}
