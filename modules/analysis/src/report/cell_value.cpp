/*
 * Arithmetic and ordering for table cells that hold an integer, a double or nothing. The
 * arithmetic operators first bring both operands to one type with to_common_type: two integers
 * stay integers, any other pair of numbers becomes doubles, and an empty operand leaves no number
 * to work on. Addition, subtraction and multiplication then share combine, while division has
 * cases of its own. The comparison skips the common type and reads the cells directly.
 */
#include "analysis/report/cell_value.hpp"

#include "core/assertion_failure.hpp"

#include <bit>

namespace corvane::analysis::report {

namespace {

double as_double(const cell_value_t& cell)
{
    // Callers rule out empty cells first, because anything that is not an integer is read as
    // floating point. Integers beyond 2^53 may be rounded.
    return cell.type() == cell_value_t::type_t::integer ? static_cast<double>(cell.integer())
                                                        : cell.floating_point();
}

bool is_valid(cell_value_t::type_t type)
{
    switch (type) {
        case cell_value_t::type_t::empty:
        case cell_value_t::type_t::integer:
        case cell_value_t::type_t::floating_point:
            return true;
    }
    return false;
}

double bits_to_double(std::int64_t payload)
{
    // The payload carries the bits of the double, not its numeric value: 1.0 travels as
    // 0x3FF0000000000000, which a static_cast would turn into a huge number.
    return std::bit_cast<double>(payload);
}

std::int64_t double_to_bits(double value)
{
    return std::bit_cast<std::int64_t>(value);
}

cell_value_t make_double(double value)
{
    return cell_value_t(value);
}

/// Wrapping integer arithmetic through unsigned values, which cannot overflow.
std::int64_t wrap(std::uint64_t value)
{
    return static_cast<std::int64_t>(value);
}

template <typename IntegerOp, typename DoubleOp>
cell_value_t combine(const cell_value_t& a, const cell_value_t& b, IntegerOp integer_op, DoubleOp double_op)
{
    const common_type_t common = to_common_type(a, b);
    switch (common.type) {
        case cell_value_t::type_t::integer:
            return cell_value_t(integer_op(common.a, common.b));
        case cell_value_t::type_t::floating_point:
            return make_double(double_op(bits_to_double(common.a), bits_to_double(common.b)));
        default:
            return cell_value_t();
    }
}

}

common_type_t to_common_type(const cell_value_t& a, const cell_value_t& b)
{
    using type_t = cell_value_t::type_t;
    if (!is_valid(a.type())) {
        CORVANE_FAIL("Invalid type_t");
    }
    // An empty first operand settles the result before the second is looked at, even its type.
    if (a.empty()) {
        return {};
    }
    if (!is_valid(b.type())) {
        CORVANE_FAIL("Invalid type_t");
    }
    if (b.empty()) {
        return {};
    }
    if (a.type() == type_t::integer && b.type() == type_t::integer) {
        return {type_t::integer, a.payload(), b.payload()};
    }
    // Reached with at least one double, so an integer 3 and a 0.5 travel as the bits of 3.0 and
    // 0.5.
    return {type_t::floating_point, double_to_bits(as_double(a)), double_to_bits(as_double(b))};
}

cell_value_t operator+(const cell_value_t& a, const cell_value_t& b)
{
    return combine(
        a, b,
        [](std::int64_t x, std::int64_t y) { return wrap(static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(y)); },
        [](double x, double y) { return x + y; });
}

cell_value_t operator-(const cell_value_t& a, const cell_value_t& b)
{
    return combine(
        a, b,
        [](std::int64_t x, std::int64_t y) { return wrap(static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)); },
        [](double x, double y) { return x - y; });
}

cell_value_t operator*(const cell_value_t& a, const cell_value_t& b)
{
    // The low 64 bits of a product are the same for signed and unsigned operands, so -2 * 3 still
    // gives -6.
    return combine(
        a, b,
        [](std::int64_t x, std::int64_t y) { return wrap(static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y)); },
        [](double x, double y) { return x * y; });
}

cell_value_t operator/(const cell_value_t& a, const cell_value_t& b)
{
    const common_type_t common = to_common_type(a, b);
    switch (common.type) {
        case cell_value_t::type_t::integer: {
            if (common.b == 0) {
                return cell_value_t();
            }
            // The smallest integer over -1 would trap; its exact wrapped quotient is itself.
            if (common.b == -1) {
                return cell_value_t(wrap(0 - static_cast<std::uint64_t>(common.a)));
            }
            // The result's type depends on the values: 6 / 3 stays the integer 2, while 7 / 2
            // becomes the double 3.5.
            if (common.a % common.b == 0) {
                return cell_value_t(common.a / common.b);
            }
            return make_double(static_cast<double>(common.a) / static_cast<double>(common.b));
        }
        case cell_value_t::type_t::floating_point: {
            const double divisor = bits_to_double(common.b);
            // Matches -0.0 as well. A NaN divisor does not compare equal to zero, so it goes on to
            // the division and gives NaN.
            if (divisor == 0.0) {
                return cell_value_t();
            }
            return make_double(bits_to_double(common.a) / divisor);
        }
        default:
            return cell_value_t();
    }
}

bool operator>(const cell_value_t& a, const cell_value_t& b)
{
    if (!is_valid(a.type()) || !is_valid(b.type())) {
        CORVANE_FAIL("Invalid type_t");
    }
    // Empty cells rank below all numbers, and two empty cells tie, since neither is greater.
    if (a.empty()) {
        return false;
    }
    if (b.empty()) {
        return true;
    }
    if (a.type() == cell_value_t::type_t::integer && b.type() == cell_value_t::type_t::integer) {
        // Compared as integers to stay exact: 9007199254740993 and 9007199254740992 would tie as
        // doubles.
        return a.integer() > b.integer();
    }
    // A comparison with a NaN is false, so a NaN ties with everything.
    return as_double(a) > as_double(b);
}

}
