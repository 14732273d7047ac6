/*
 * Pins down how a cell that holds an integer, a double or nothing is compared, computed with and
 * converted. Operands are built with integer() and real(). The arithmetic table states its results
 * with is_int(), is_real() and is_empty, and expect_cell() checks them by type first and then by
 * value. The tests share no changing state and can run in any order. The last one feeds in a type
 * value outside the three and shows when that trips an assertion.
 */
#include "analysis/report/cell_value.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace corvane::analysis::report {
namespace {

// The parameter type settles that the cell is made from a signed 64-bit integer, whatever literal
// a test writes: integer(3) and real(3) differ in the type of the cell, not in the number.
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
    // NaN compares false with numbers, so both orders of NaN and 1 expect false below. It still
    // ranks above an empty cell, because a NaN cell has a number type.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct case_t {
        cell_value_t a;
        cell_value_t b;
        bool greater;
    };
    // Mixed pairs are compared by value: 2 and 2.0 are equal, so neither is greater. The pair 2.5
    // and 2 would come out wrong if the double were cut to an integer first.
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
    // std::greater<> goes through the operator> tested above. The cells hold no NaN on purpose of
    // the order: NaN would count as equivalent to both 7 and 3, which are not equivalent to each
    // other, and a sort needs a strict weak ordering.
    std::stable_sort(cells.begin(), cells.end(), std::greater<>());
    ASSERT_EQ(cells.size(), 4U);
    EXPECT_EQ(cells[0].integer(), 7);
    EXPECT_EQ(cells[1].integer(), 3);
    EXPECT_EQ(cells[2].floating_point(), 2.5);
    EXPECT_TRUE(cells[3].empty());
}

// The value compared is the one that matches type; the other keeps its default. is_int() and
// is_real() fill the members by position, so their order matters.
struct expected_t {
    cell_value_t::type_t type;
    std::int64_t integer = 0;
    double real = 0.0;
};

expected_t is_int(std::int64_t value)
{
    return {cell_value_t::type_t::integer, value};
}
expected_t is_real(double value)
{
    return {cell_value_t::type_t::floating_point, 0, value};
}
const expected_t is_empty{cell_value_t::type_t::empty};

// ASSERT returns from this function on a wrong type, before a getter of another type is called.
// The caller's loop still goes on with its next case.
void expect_cell(const cell_value_t& cell, const expected_t& expected, const char* what)
{
    ASSERT_EQ(cell.type(), expected.type) << what;
    if (expected.type == cell_value_t::type_t::integer) {
        EXPECT_EQ(cell.integer(), expected.integer) << what;
    }
    else if (expected.type == cell_value_t::type_t::floating_point) {
        EXPECT_EQ(cell.floating_point(), expected.real) << what;
    }
    else {
        // An empty result must carry a zero payload, so 5 / 0 leaves nothing of its operands
        // behind.
        EXPECT_EQ(cell.payload(), 0) << what;
    }
}

TEST(cell_value, arithmetic_keeps_integers_while_exact)
{
    const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct case_t {
        const char* what;
        cell_value_t result;
        expected_t expected;
    };
    // A quotient stays an integer when nothing remains: 6 / 3 is the integer 2, 7 / 2 the double
    // 3.5. A zero divisor of either type gives an empty cell, and an empty operand empties the
    // result, so (3 / 0) * 100 is empty too. Overflow wraps: largest * 2 is 2^64 - 2, which reads
    // back as -2. The true result of smallest / -1 does not fit in 64 bits, and the plain C++
    // division would be undefined.
    const std::vector<case_t> cases = {
        {"6 / 3", integer(6) / integer(3), is_int(2)},
        {"-6 / 3", integer(-6) / integer(3), is_int(-2)},
        {"7 / 2", integer(7) / integer(2), is_real(3.5)},
        {"0 / 5", integer(0) / integer(5), is_int(0)},
        {"5 / 0", integer(5) / integer(0), is_empty},
        {"5 / 0.0", integer(5) / real(0.0), is_empty},
        {"1.5 / -0.0", real(1.5) / real(-0.0), is_empty},
        {"smallest / -1", integer(smallest) / integer(-1), is_int(smallest)},
        {"smallest / 1", integer(smallest) / integer(1), is_int(smallest)},
        {"7 / -1", integer(7) / integer(-1), is_int(-7)},
        {"3.0 / 2", real(3.0) / integer(2), is_real(1.5)},
        {"empty / 0", cell_value_t() / integer(0), is_empty},
        {"empty + 5", cell_value_t() + integer(5), is_empty},
        {"5 * empty", integer(5) * cell_value_t(), is_empty},
        {"5 - empty", integer(5) - cell_value_t(), is_empty},
        {"5 + 2.5", integer(5) + real(2.5), is_real(7.5)},
        {"3 - 5", integer(3) - integer(5), is_int(-2)},
        {"2.5 * 4", real(2.5) * integer(4), is_real(10.0)},
        {"largest + 1 wraps", integer(largest) + integer(1), is_int(smallest)},
        {"smallest - 1 wraps", integer(smallest) - integer(1), is_int(largest)},
        {"largest * 2 wraps", integer(largest) * integer(2), is_int(-2)},
        // Percentages: an integer 100 keeps an exact ratio integral, a double 100 never does.
        {"0 of 7 percent", (integer(0) / integer(7)) * integer(100), is_int(0)},
        {"7 of 7 percent", (integer(7) / integer(7)) * integer(100), is_int(100)},
        {"50 of 200 percent", (integer(50) / integer(200)) * integer(100), is_real(25.0)},
        {"7 of 7 percent, double", (integer(7) / integer(7)) * real(100.0), is_real(100.0)},
        {"of a zero total", (integer(3) / integer(0)) * integer(100), is_empty},
    };
    for (const auto& c : cases) {
        expect_cell(c.result, c.expected, c.what);
    }
}

TEST(cell_value, common_type_converts_in_argument_order)
{
    // The payloads are raw 64-bit patterns, so a double is read back with std::bit_cast. One
    // double operand turns the integer 3 into 3.0, and a and b keep the order of the arguments,
    // which subtraction and division depend on.
    const common_type_t mixed = to_common_type(integer(3), real(0.5));
    EXPECT_EQ(mixed.type, cell_value_t::type_t::floating_point);
    EXPECT_EQ(std::bit_cast<double>(mixed.a), 3.0);
    EXPECT_EQ(std::bit_cast<double>(mixed.b), 0.5);

    const common_type_t reversed = to_common_type(real(0.5), integer(-3));
    EXPECT_EQ(std::bit_cast<double>(reversed.a), 0.5);
    EXPECT_EQ(std::bit_cast<double>(reversed.b), -3.0);

    const common_type_t integers = to_common_type(integer(-4), integer(9));
    EXPECT_EQ(integers.type, cell_value_t::type_t::integer);
    EXPECT_EQ(integers.a, -4);
    EXPECT_EQ(integers.b, 9);

    // One empty operand clears both payloads, even that of the 1.0.
    const common_type_t none = to_common_type(real(1.0), cell_value_t());
    EXPECT_EQ(none.type, cell_value_t::type_t::empty);
    EXPECT_EQ(none.a, 0);
    EXPECT_EQ(none.b, 0);
}

TEST(cell_value, invalid_type_fails_unless_an_empty_left_operand_hides_it)
{
    // from_raw() makes this cell without complaint; the assertion comes later, when a conversion
    // or an operator examines the type.
    const cell_value_t invalid = cell_value_t::from_raw(static_cast<cell_value_t::type_t>(3), 1);
    test::expect_assertion([&] { to_common_type(invalid, integer(1)); }, "Invalid type_t");
    test::expect_assertion([&] { to_common_type(integer(1), invalid); }, "Invalid type_t");
    test::expect_assertion([&] { (void)(real(1.0) / invalid); }, "Invalid type_t");
    // The left operand is examined first, so an invalid one fails even when the right one is
    // empty.
    test::expect_assertion([&] { (void)(invalid + cell_value_t()); }, "Invalid type_t");
    // b is not examined when a is empty.
    EXPECT_TRUE((cell_value_t() * invalid).empty());
}

}
}
