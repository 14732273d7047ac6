#pragma once

#include <cstdint>

namespace corvane::zqcformat::state {

/// The smallest and largest value seen on one clock, compared unsigned; empty while min > max.
struct timestamp_range_t {
    std::uint64_t min = ~std::uint64_t{0};
    std::uint64_t max = 0;

    [[nodiscard]] constexpr bool empty() const noexcept { return min > max; }

    constexpr void extend(std::uint64_t value) noexcept
    {
        if (value < min) {
            min = value;
        }
        if (value > max) {
            max = value;
        }
    }

    /// Extends by both ends of from_bounds, which must not be empty (assertion failure otherwise).
    void extend(const timestamp_range_t& from_bounds);

    friend constexpr bool operator==(const timestamp_range_t&, const timestamp_range_t&) = default;
};

[[nodiscard]] constexpr bool is_bounds_valid(const timestamp_range_t& range) noexcept
{
    return !range.empty();
}

}
