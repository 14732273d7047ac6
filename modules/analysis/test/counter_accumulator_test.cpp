/*
 * Checks that each add returns the cell's running sum, that rows and sub-rows appear on first use,
 * and that an index at or past the row width is an assertion.
 */
#include "analysis/report/counter_accumulator.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

namespace corvane::analysis::report {
namespace {

TEST(counter_accumulator, rows_are_made_zero_on_first_use_and_keep_their_sums)
{
    counter_accumulator_t accumulator(3);
    EXPECT_EQ(accumulator.add(5, 1, 2), 2u);
    EXPECT_EQ(accumulator.add(5, 1, 3), 5u);
    EXPECT_EQ(accumulator.add(6, 2, 1), 1u);
    // Sub-row sums stay apart from the row's own: sub-row 9 reaches 8 in column 0 while row 5
    // itself still holds 0 there.
    EXPECT_EQ(accumulator.add_to_sub_row(5, 9, 0, 4), 4u);
    EXPECT_EQ(accumulator.add_to_sub_row(5, 9, 0, 4), 8u);
    EXPECT_EQ(accumulator.rows().at(5), (counter_accumulator_t::row_t{0, 5, 0}));
    EXPECT_EQ(accumulator.rows().at(6), (counter_accumulator_t::row_t{0, 0, 1}));
    EXPECT_EQ(accumulator.sub_rows().at(5).at(9), (counter_accumulator_t::row_t{8, 0, 0}));
    // An index beyond the width would write past the row.
    test::expect_assertion([&] { accumulator.add(5, 3, 1); }, "index < row.size()");
    // Width 3 allows indexes 0 to 2, so 3 is the first refused.
    test::expect_assertion([&] { accumulator.add_to_sub_row(5, 9, 3, 1); }, "index < row.size()");
}

TEST(counter_accumulator, an_accumulator_of_width_0_has_rows_of_one_value)
{
    counter_accumulator_t accumulator(0);
    // Width 0 is raised to 1, which makes index 0 usable.
    EXPECT_EQ(accumulator.row_width(), 1u);
    EXPECT_EQ(accumulator.add(1, 0, 5), 5u);
    EXPECT_EQ(accumulator.add(1, 0, 5), 10u);
    EXPECT_EQ(accumulator.add_to_sub_row(1, 2, 0, 3), 3u);
}

}
}
