#pragma once

#include "analysis/report/call_paths_result.hpp"
#include "analysis/report/counter_value.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/samples_report_base.hpp"
#include "utils/column_filter.hpp"

#include "core/executor_interface.hpp"

#include <ostream>
#include <span>

namespace corvane::trelvis {

/// The call-paths CSV text: a header with a total and a self field per admitted column, then
/// per thread a "Thread UID: " line and its rows, each location one field further right per
/// level of depth. Without call paths only the header is written. The children must have been
/// sorted first. With an executor, the text of the threads is made side by side (the report's
/// get_value must then bear calls from several threads at once); the bytes are the same.
void write_call_paths_csv(std::ostream& out,
                          const analysis::report::call_paths_t* call_paths,
                          const analysis::report::raw_profile_metadata_t& metadata,
                          const analysis::report::samples_report_base_t& report,
                          std::span<const counter_value_t> column_totals,
                          const column_filter_t& column_filter,
                          executor_interface_t* executor = nullptr);

}
