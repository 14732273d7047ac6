#pragma once

#include "analysis/db/db_metadata.hpp"
#include "analysis/model/context_switch_reason.hpp"
#include "analysis/profile/backtrace_column_assignments.hpp"
#include "analysis/report/report_db_write_root.hpp"

#include <string>

namespace corvane::analysis::report {

/// Writes the column tokens of a backtrace report into the samples directory: periodic, EBS,
/// counter, metric counter and off-CPU columns, in that order.
void write_backtrace_metadata(report_db_directory_t& samples_directory,
                              const db::db_metadata_t& model,
                              const profile::backtrace_column_assignments_t& columns);

/// "scheduled" ... "idle"; any other value as "context_switch_reason_t(<value>)".
std::string context_switch_reason_name(model::context_switch_reason_t reason);

/// The first CPU id of the CPU-table row named by the counter set of the counter name; 0 when
/// the name has no counter-set suffix or no row matches.
std::uint32_t counter_cpu_id(std::string_view counter_name);

}
