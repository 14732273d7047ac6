#pragma once

#include "analysis/report/call_paths_options.hpp"
#include "analysis/report/call_paths_result.hpp"
#include "analysis/report/function_profile.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/report_column.hpp"
#include "analysis/report/row_col_value_provider.hpp"
#include "analysis/report/time_and_thread_filter.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/progress_monitor.hpp"
#include "core/simple_progress_step.hpp"

#include <cstdint>
#include <optional>

namespace corvane::analysis::report {

/// A report that a report task returns: a read-only view of one report database. A report
/// without contents is empty and has no columns; only empty() may be asked of it.
class samples_report_base_t : public row_col_value_provider_t {
public:
    /// The symbols of the report; valid as long as the report lives.
    virtual const raw_profile_metadata_t& get_profile_metadata() const = 0;
    virtual bool empty() const = 0;
    /// Raw columns first (index = raw column uid), then the derived columns.
    virtual std::uint64_t get_column_count() const = 0;
    virtual const report_column_t& get_column(std::uint64_t column_index) const = 0;
    /// Reads the samples of the threads and the window that the filter selects into the
    /// functions table and, where the report has them, the call stacks. The result is empty
    /// when the cancellation flag was raised during the build.
    virtual call_paths_result_t get_call_paths(progress_monitor_t<simple_progress_step_t>& progress,
                                               const cancellation_predicate_t& cancelled,
                                               const time_and_thread_filter_t& filter,
                                               const call_paths_options_t& options) const = 0;
    /// The samples of one function within the filter's window, all threads, by position and
    /// source line; empty when the function has no image symbol. The first two parameters are
    /// not used.
    virtual std::optional<function_profile_t> get_functions(progress_monitor_t<simple_progress_step_t>& progress,
                                                            const cancellation_predicate_t& cancelled,
                                                            const time_and_thread_filter_t& filter,
                                                            const call_paths_options_t& options,
                                                            profile::global_symbol_uid_t function) const = 0;
};

}
