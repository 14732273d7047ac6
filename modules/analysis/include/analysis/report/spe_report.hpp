#pragma once

#include "analysis/report/report_contents.hpp"
#include "analysis/report/samples_report_base.hpp"

#include <memory>

namespace corvane::analysis::report {

/// The report of statistical-profiling samples; its samples carry no call stacks, so
/// get_call_paths returns the functions table only. This build maps no SPE sample, so the only
/// SPE report it makes is the empty one of a capture without SPE samples; the tables of a
/// report with contents are not available in this build.
class spe_report_t : public samples_report_base_t {
public:
    struct valid_report_contents_t : report_contents_t {};

    /// An empty report: the capture has no SPE samples.
    spe_report_t() = default;
    explicit spe_report_t(std::unique_ptr<valid_report_contents_t> report_contents);
    ~spe_report_t() override;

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

    std::unique_ptr<valid_report_contents_t> contents;
};

}
