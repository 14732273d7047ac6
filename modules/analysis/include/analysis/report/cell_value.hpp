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

    constexpr type_t type() const noexcept { return type_; }
    constexpr bool empty() const noexcept { return type_ == type_t::empty; }
    /// The integer of an integer cell; meaningless for other types.
    constexpr std::int64_t integer() const noexcept { return payload_; }
    /// The double of a floating-point cell; meaningless for other types.
    constexpr double floating_point() const noexcept { return std::bit_cast<double>(payload_); }

private:
    std::int64_t payload_ = 0;
    type_t type_ = type_t::empty;
};

/// Ordering for sorting rows in descending order: every number ranks above an empty cell, empty
/// cells are equal, an integer meets a double as a double, and a NaN is never greater.
bool operator>(const cell_value_t& a, const cell_value_t& b);

}
