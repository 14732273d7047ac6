/*
 * Sums counter values in rows of one fixed width, found by a key or by a key and a sub-key. The
 * first add for a key copies in a row of zeros, and each add returns the new running sum.
 */
#include "analysis/report/counter_accumulator.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::analysis::report {
namespace {

std::uint64_t add_at(counter_accumulator_t::row_t& row, std::uint64_t index, std::uint64_t value)
{
    // Rows do not grow, so an index past the width fails here.
    CORVANE_CHECK(index < row.size());
    return row[index] += value;
}

}

// A width of 0 is raised to 1.
counter_accumulator_t::counter_accumulator_t(std::uint64_t row_width)
    : zero_row_(std::max<std::uint64_t>(row_width, 1), 0), row_width_(std::max<std::uint64_t>(row_width, 1))
{
}

std::uint64_t counter_accumulator_t::add(std::uint64_t row_key, std::uint64_t index, std::uint64_t value)
{
    const auto [it, inserted] = rows_.try_emplace(row_key, zero_row_);
    return add_at(it->second, index, value);
}

std::uint64_t counter_accumulator_t::add_to_sub_row(std::uint64_t key,
                                                    std::uint32_t sub_key,
                                                    std::uint64_t index,
                                                    std::uint64_t value)
{
    const auto [it, inserted] = sub_rows_[key].try_emplace(sub_key, zero_row_);
    return add_at(it->second, index, value);
}

}
