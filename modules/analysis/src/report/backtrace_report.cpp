/*
 * Presents a report's contents as one flat list of columns: the raw profile columns first, then
 * the metric columns, then the function columns. get_value and get_column locate a column by
 * subtracting the size of each group until the index falls inside one, so both must keep the same
 * group order, and get_column_count must add up the same groups. add_row_value stands apart from
 * the contents and adds one amount to three sets of counters.
 */
#include "analysis/report/backtrace_report.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::analysis::report {

backtrace_report_t::backtrace_report_t(std::unique_ptr<valid_report_contents_t> report_contents)
    : contents(std::move(report_contents))
{
}

backtrace_report_t::~backtrace_report_t() = default;

cell_value_t backtrace_report_t::get_value(std::uint64_t column_index,
                                           std::span<const counter_value_t> totals,
                                           std::span<const counter_value_t> row) const
{
    CORVANE_CHECK(!!contents);
    // An empty row gives an empty cell before the column index is even looked at.
    if (row.empty()) {
        return {};
    }
    std::uint64_t index = column_index;
    const std::uint64_t raw_count = contents->profile_metadata.get_columns().size();
    if (index < raw_count) {
        // A row shorter than the raw columns has no value there.
        return index < row.size() ? cell_value_t(row[index]) : cell_value_t();
    }
    // With 3 raw and 2 metric columns, index 4 becomes 1 here and picks the second metric column;
    // index 5 becomes 2, then 0, and picks the first function column.
    index -= raw_count;
    if (index < contents->metric_columns.size()) {
        const metric_column_t& column = contents->metric_columns[index];
        CORVANE_CHECK(column.processor != nullptr);
        return column.processor->compute(row.data(), row.size(), cell_value_t());
    }
    index -= contents->metric_columns.size();
    if (index < contents->function_columns.size()) {
        return contents->function_columns[index].value(totals, row);
    }
    CORVANE_FAIL("Invalid column index");
}

const raw_profile_metadata_t& backtrace_report_t::get_profile_metadata() const
{
    CORVANE_CHECK(!!contents);
    return contents->profile_metadata;
}

std::uint64_t backtrace_report_t::get_column_count() const
{
    if (!contents) {
        return 0;
    }
    return contents->profile_metadata.get_columns().size() + contents->metric_columns.size()
           + contents->function_columns.size();
}

const report_column_t& backtrace_report_t::get_column(std::uint64_t column_index) const
{
    CORVANE_CHECK(!!contents);
    std::uint64_t index = column_index;
    const auto& columns = contents->profile_metadata.get_columns();
    if (index < columns.size()) {
        // Raw columns are found by uid, so the uids must run from 0 without gaps for every index
        // below the size to be found.
        const auto it = columns.find(profile::backtrace_column_uid_t(index));
        CORVANE_CHECK(it != contents->profile_metadata.get_columns().end());
        return it->second;
    }
    index -= columns.size();
    if (index < contents->metric_columns.size()) {
        return contents->metric_columns[index];
    }
    index -= contents->metric_columns.size();
    if (index < contents->function_columns.size()) {
        return contents->function_columns[index];
    }
    CORVANE_FAIL("Invalid column index");
}

void backtrace_report_t::add_row_value(profile::backtrace_column_uid_t column,
                                       std::span<counter_value_t> node_values,
                                       std::span<counter_value_t> column_totals,
                                       std::span<counter_value_t> row,
                                       std::uint64_t amount)
{
    if (column == profile::backtrace_column_uid_t::invalid) {
        return;
    }
    const auto index = static_cast<std::uint64_t>(column);
    // All three bounds are checked before the first addition, so the totals, the row and the node
    // cannot get out of step.
    CORVANE_CHECK(index < column_totals.size());
    CORVANE_CHECK(index < row.size());
    CORVANE_CHECK(index < node_values.size());
    column_totals[index] += amount;
    row[index] += amount;
    node_values[index] += amount;
}

}
