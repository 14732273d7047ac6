#pragma once

#include "analysis/report/counter_value.hpp"

#include <bit>
#include <cstdint>

namespace corvane::analysis::report {

/// One cell of a report table: nothing (no value, or an undefined one such as a ratio over
/// zero), a signed 64-bit integer or a double. Small and copied by value.
class cell_value_t {
public:
    enum class type_t : std::uint32_t {
        empty = 0,
        integer = 1,
        floating_point = 2,
    };

    constexpr cell_value_t() noexcept = default;
    /// A counter value is read as a signed 64-bit integer.
    constexpr explicit cell_value_t(counter_value_t value) noexcept
        : payload_(static_cast<std::int64_t>(value)), type_(type_t::integer)
    {
    }
    constexpr explicit cell_value_t(std::int64_t value) noexcept : payload_(value), type_(type_t::integer) {}
    constexpr explicit cell_value_t(double value) noexcept
        : payload_(std::bit_cast<std::int64_t>(value)), type_(type_t::floating_point)
    {
    }

    /// A cell of any type field with this payload, as decoding or the operators produce it.
    static constexpr cell_value_t from_raw(type_t type, std::int64_t payload) noexcept
    {
        cell_value_t cell;
        cell.type_ = type;
        cell.payload_ = payload;
        return cell;
    }

    constexpr type_t type() const noexcept { return type_; }
    /// The stored 64 bits: an integer, the bits of a double, or 0 for an empty cell.
    constexpr std::int64_t payload() const noexcept { return payload_; }
    constexpr bool empty() const noexcept { return type_ == type_t::empty; }
    /// The integer of an integer cell; meaningless for other types.
    constexpr std::int64_t integer() const noexcept { return payload_; }
    /// The double of a floating-point cell; meaningless for other types.
    constexpr double floating_point() const noexcept { return std::bit_cast<double>(payload_); }

private:
    std::int64_t payload_ = 0;
    type_t type_ = type_t::empty;
};

/// The type two cells are combined in, with both payloads converted to it (argument order).
struct common_type_t {
    cell_value_t::type_t type = cell_value_t::type_t::empty;
    std::int64_t a = 0;
    std::int64_t b = 0;
};

/// Empty when either is empty (b not examined when a is), double when either is a double, else
/// integer; an invalid type field is a broken invariant ("Invalid type_t").
common_type_t to_common_type(const cell_value_t& a, const cell_value_t& b);

/// Integers wrap; an empty operand gives an empty cell.
cell_value_t operator+(const cell_value_t& a, const cell_value_t& b);
cell_value_t operator-(const cell_value_t& a, const cell_value_t& b);
cell_value_t operator*(const cell_value_t& a, const cell_value_t& b);
/// An exact integer quotient stays an integer, any other becomes a double; a zero divisor gives
/// an empty cell.
cell_value_t operator/(const cell_value_t& a, const cell_value_t& b);

/// Ordering for sorting rows in descending order: every number ranks above an empty cell, empty
/// cells are equal, an integer meets a double as a double, and a NaN is never greater.
bool operator>(const cell_value_t& a, const cell_value_t& b);

}
