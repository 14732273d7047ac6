#pragma once

#include "analysis/report/cell_value.hpp"
#include "analysis/report/counter_value.hpp"
#include "analysis/report/derived_columns.hpp"
#include "analysis/report/report_column.hpp"

#include <functional>
#include <span>

namespace corvane::analysis::report {

/// A derived SPE column, computed from the raw SPE counters of one row (indexed by their keys).
struct spe_column_t : report_column_t {
    std::function<cell_value_t(std::span<const counter_value_t>)> value;
};

/// The columns of every SPE report, the same for every capture, built before the program starts
/// and never changed. All have the group "SPE" and are visible by default.

/// The 132 raw SPE counters; the entry at index k is the column of key k, which is also the
/// key's column index and its index in a row. Apart from keys 0 to 10 and 123 they come in
/// families of four: a subset's samples, those of them whose latencies overflowed, and the
/// subset's execution and issue latency sums (issue first at 124 and 128).
std::span<const report_column_t> spe_counter_columns() noexcept;
/// The 93 columns computed from one row, in column order after the raw counters; a row must
/// hold every raw counter.
std::span<const spe_column_t> spe_processors() noexcept;
/// The 7 columns computed from the report's totals (first) and one row, after spe_processors.
std::span<const function_column_t> spe_processors_pc_total() noexcept;

/// The cell of x / y, empty when y is 0 or below: an integer when y divides x, else a double.
cell_value_t spe_div(std::int64_t x, std::int64_t y);

}
