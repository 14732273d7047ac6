#pragma once

#include "analysis/report/call_paths_result.hpp"
#include "analysis/report/counter_value.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/samples_report_base.hpp"
#include "utils/column_filter.hpp"

#include <ostream>
#include <span>

namespace corvane::trelvis {

/// The call-paths table as fixed-width console text: a header line, then per thread a
/// "Thread UID # " line and its rows as an indented tree. The children must have been sorted
/// (sort_children) first; thread blocks come in ascending unique thread id order.
void print_call_paths(std::ostream& out,
                      const analysis::report::call_paths_t& call_paths,
                      const analysis::report::raw_profile_metadata_t& metadata,
                      const analysis::report::samples_report_base_t& report,
                      std::span<const counter_value_t> column_totals,
                      const column_filter_t& column_filter);

}
