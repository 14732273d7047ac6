#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

/// Sums of counter values in rows by a 64-bit key, and in sub-rows by a key and an ordered
/// 32-bit sub-key; every row is row_width values long, zero until added to.
class counter_accumulator_t {
public:
    using row_t = std::vector<std::uint64_t>;

    /// A width of 0 is taken as 1, so that every row has a value.
    explicit counter_accumulator_t(std::uint64_t row_width);

    /// Adds the value at index of the key's row, made on first use, and returns the new sum.
    /// An index at or beyond the row width is a broken invariant.
    std::uint64_t add(std::uint64_t row_key, std::uint64_t index, std::uint64_t value);
    /// The same for the sub-row (key, sub_key).
    std::uint64_t add_to_sub_row(std::uint64_t key, std::uint32_t sub_key, std::uint64_t index, std::uint64_t value);

    const std::unordered_map<std::uint64_t, row_t>& rows() const noexcept { return rows_; }
    const std::unordered_map<std::uint64_t, std::map<std::uint32_t, row_t>>& sub_rows() const noexcept
    {
        return sub_rows_;
    }
    /// A row that nothing was added to.
    const row_t& zero_row() const noexcept { return zero_row_; }
    std::uint64_t row_width() const noexcept { return row_width_; }

private:
    std::unordered_map<std::uint64_t, row_t> rows_;
    std::unordered_map<std::uint64_t, std::map<std::uint32_t, row_t>> sub_rows_;
    row_t zero_row_;
    std::uint64_t row_width_;
};

}
