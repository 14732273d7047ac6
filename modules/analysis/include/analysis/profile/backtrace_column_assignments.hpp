#pragma once

#include "analysis/model/context_switch_reason.hpp"
#include "analysis/profile/backtrace_column_uid.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace corvane::analysis::profile {

/// The raw columns that mapping a capture's backtrace samples gave out, by what each column counts.
/// The sample mapping fills it; the report's column tokens are written from it.
struct backtrace_column_assignments_t {
    /// Set on the first periodic sample.
    std::optional<backtrace_column_uid_t> periodic_samples_column;
    /// Counter key of the sampling counter of event-based samples -> its sample-count column.
    std::unordered_map<std::uint32_t, backtrace_column_uid_t> ebs_columns;
    /// Counter key -> column of the counter values of periodic, event-based and off-CPU samples.
    std::unordered_map<std::uint32_t, backtrace_column_uid_t> counter_columns;
    /// Counter key -> column of the counter values of metric samples; key 0 counts the samples.
    std::unordered_map<std::uint32_t, backtrace_column_uid_t> metric_counter_columns;
    /// Off-CPU reason -> column of the off-CPU time spent for it.
    std::unordered_map<model::context_switch_reason_t, backtrace_column_uid_t> off_cpu_columns;
};

}
