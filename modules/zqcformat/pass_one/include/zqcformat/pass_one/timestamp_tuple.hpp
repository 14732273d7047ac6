#pragma once

#include "zqcformat/pass_one/clock_source.hpp"

#include <cstdint>

namespace corvane::zqcformat::state {

/// A raw timestamp together with the clock it was taken on; unset when the clock is none.
struct timestamp_tuple_t {
    clock_source_t clock_source = clock_source_t::none;
    /// Read as signed when the clock is monotonic_delta.
    std::uint64_t timestamp = 0;

    [[nodiscard]] constexpr bool is_set() const noexcept { return clock_source != clock_source_t::none; }

    friend constexpr bool operator==(const timestamp_tuple_t&, const timestamp_tuple_t&) = default;
};

namespace detail {
/// Throws std::invalid_argument: two set tuples of different clocks have no order.
[[noreturn]] void throw_different_clock_sources();
}

/// Strict order of tuples: an unset tuple sorts before every set one and two unset ones are equal;
/// set tuples compare by value (signed under monotonic_delta). Set tuples of different clocks
/// throw std::invalid_argument.
constexpr bool operator<(const timestamp_tuple_t& left, const timestamp_tuple_t& right)
{
    if (!left.is_set()) {
        return right.is_set();
    }
    if (!right.is_set()) {
        return false;
    }
    if (left.clock_source != right.clock_source) {
        detail::throw_different_clock_sources();
    }
    if (left.clock_source == clock_source_t::monotonic_delta) {
        return static_cast<std::int64_t>(left.timestamp) < static_cast<std::int64_t>(right.timestamp);
    }
    return left.timestamp < right.timestamp;
}

}
