#include "analysis/report/cell_value.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace corvane::analysis::report {
namespace {

cell_value_t integer(std::int64_t value)
{
    return cell_value_t(value);
}
cell_value_t real(double value)
{
    return cell_value_t(value);
}

TEST(cell_value, holds_integers_doubles_and_nothing)
{
    EXPECT_TRUE(cell_value_t().empty());
    EXPECT_EQ(integer(-6).type(), cell_value_t::type_t::integer);
    EXPECT_EQ(integer(-6).integer(), -6);
    EXPECT_EQ(real(2.5).type(), cell_value_t::type_t::floating_point);
    EXPECT_EQ(real(2.5).floating_point(), 2.5);
    // A counter value is read as a signed 64-bit integer.
    EXPECT_EQ(cell_value_t(counter_value_t{0xffffffffffffffffULL}).integer(), -1);
}

TEST(cell_value, greater_ranks_numbers_above_empty_cells)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct case_t {
        cell_value_t a;
        cell_value_t b;
        bool greater;
    };
    const std::vector<case_t> cases = {
        {integer(3), integer(2), true},
        {integer(-3), integer(2), false},
        {integer(2), real(2.0), false},
        {real(2.0), integer(2), false},
        {real(2.5), integer(2), true},
        {integer(3), real(2.5), true},
        {real(1.0), real(0.5), true},
        {integer(-5), cell_value_t(), true},
        {real(nan), cell_value_t(), true},
        {cell_value_t(), integer(-5), false},
        {cell_value_t(), cell_value_t(), false},
        {real(nan), integer(1), false},
        {integer(1), real(nan), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a > c.b, c.greater) << static_cast<int>(c.a.type()) << " vs " << static_cast<int>(c.b.type());
    }
}

TEST(cell_value, sorts_descending_with_empty_cells_last)
{
    std::vector<cell_value_t> cells = {integer(3), cell_value_t(), real(2.5), integer(7)};
    std::stable_sort(cells.begin(), cells.end(), std::greater<>());
    ASSERT_EQ(cells.size(), 4U);
    EXPECT_EQ(cells[0].integer(), 7);
    EXPECT_EQ(cells[1].integer(), 3);
    EXPECT_EQ(cells[2].floating_point(), 2.5);
    EXPECT_TRUE(cells[3].empty());
}

}
}
