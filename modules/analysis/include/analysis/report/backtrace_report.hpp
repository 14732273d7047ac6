#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/metrics/metric_table.hpp"
#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/report/derived_columns.hpp"
#include "analysis/report/report_contents.hpp"
#include "analysis/report/samples_report_base.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

/// The report of periodic, event-based, off-CPU and metric samples with their call stacks and
/// derived CPU metrics; get_call_paths returns both the functions table and the call stacks.
/// Columns: the raw columns by uid, then the metric columns, then the function columns.
class backtrace_report_t : public samples_report_base_t {
public:
    struct valid_report_contents_t : report_contents_t {
        std::vector<metric_column_t> metric_columns;
        /// Sampling-counter column -> the value above which a metric sample is a strobe sample.
        std::unordered_map<profile::backtrace_column_uid_t, std::uint64_t> strobe_thresholds;
        std::vector<function_column_t> function_columns;
        profile::backtrace_column_uid_t discarded_metrics_column = profile::backtrace_column_uid_t::invalid;
        profile::backtrace_column_uid_t strobe_samples_column = profile::backtrace_column_uid_t::invalid;
        profile::backtrace_column_uid_t nested_calls_count_column = profile::backtrace_column_uid_t::invalid;
    };

    /// An empty report: the capture has no samples of this kind.
    backtrace_report_t() = default;
    explicit backtrace_report_t(std::unique_ptr<valid_report_contents_t> report_contents);
    ~backtrace_report_t() override;

    cell_value_t get_value(std::uint64_t column_index,
                           std::span<const counter_value_t> totals,
                           std::span<const counter_value_t> row) const override;
    const raw_profile_metadata_t& get_profile_metadata() const override;
    bool empty() const override { return contents == nullptr; }
    std::uint64_t get_column_count() const override;
    const report_column_t& get_column(std::uint64_t column_index) const override;
    call_paths_result_t get_call_paths(progress_monitor_t<simple_progress_step_t>& progress,
                                       const cancellation_predicate_t& cancelled,
                                       const time_and_thread_filter_t& filter,
                                       const call_paths_options_t& options) const override;
    std::optional<function_profile_t> get_functions(progress_monitor_t<simple_progress_step_t>& progress,
                                                    const cancellation_predicate_t& cancelled,
                                                    const time_and_thread_filter_t& filter,
                                                    const call_paths_options_t& options,
                                                    profile::global_symbol_uid_t function) const override;

    /// Adds the derived columns that the capture's metric definitions and the table support,
    /// with the three bookkeeping columns and the percentage columns; a report whose counters
    /// support no metric keeps its raw columns only.
    static void populate_metrics(const db::db_metadata_t& model,
                                 valid_report_contents_t& contents,
                                 const metrics::metric_table_t& table = metrics::metric_table());

    /// Adds amount to the totals, the row and the node's self values at the column's index; the
    /// invalid column is ignored.
    static void add_row_value(profile::backtrace_column_uid_t column,
                              std::span<counter_value_t> node_values,
                              std::span<counter_value_t> totals,
                              std::span<counter_value_t> row,
                              std::uint64_t amount);

    std::unique_ptr<valid_report_contents_t> contents;
};

}
