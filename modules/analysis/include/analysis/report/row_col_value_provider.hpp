#pragma once

#include "analysis/report/cell_value.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstdint>
#include <span>

namespace corvane::analysis::report {

/// Turns the raw counter values of a row into the cell of any column.
class row_col_value_provider_t {
public:
    /// The cell of a column for a row; the totals span holds the table's column totals in the
    /// row's layout. Empty when the value cannot be formed (a percentage without a total).
    virtual cell_value_t get_value(std::uint64_t column_index,
                                   std::span<const counter_value_t> totals,
                                   std::span<const counter_value_t> row) const = 0;

    virtual ~row_col_value_provider_t() = default;

protected:
    row_col_value_provider_t() = default;
    row_col_value_provider_t(const row_col_value_provider_t&) = default;
    row_col_value_provider_t& operator=(const row_col_value_provider_t&) = default;
};

}
