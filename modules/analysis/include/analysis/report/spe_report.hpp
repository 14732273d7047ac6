#pragma once

#include "analysis/report/counter_accumulator.hpp"
#include "analysis/report/report_contents.hpp"
#include "analysis/report/samples_report_base.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace corvane::analysis::report {

/// The report of statistical-profiling samples. Its columns are the program's own SPE column
/// tables: the raw SPE counters (index = key), then the columns computed from a row, then those
/// computed from the totals and a row. Its samples carry no call stacks, so get_call_paths
/// returns the functions table only: one row per function of the raw SPE counters of its
/// samples, classified by operation, data source, events and latencies.
class spe_report_t : public samples_report_base_t {
public:
    struct valid_report_contents_t : report_contents_t {};

    /// Adds the amount at a raw column key of both the totals and the row; a key at or beyond
    /// the row's size is a broken invariant.
    static void add_to_row(std::uint64_t key,
                           std::span<counter_value_t> totals,
                           std::span<counter_value_t> row,
                           std::uint64_t amount);

    /// Where the values of one SPE record go in an accumulator: the row of its key and, when the
    /// record's address lies in inlined code, also the sub-row of that code.
    struct spe_record_row_adder_t {
        struct inlined_code_key_t {
            std::uint64_t key = 0;
            std::uint32_t sub_key = 0;
        };

        counter_accumulator_t& accumulator;
        std::uint64_t row_key = 0;
        std::optional<inlined_code_key_t> inlined_code;

        void operator()(std::uint64_t column, std::uint64_t amount) const;
    };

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
