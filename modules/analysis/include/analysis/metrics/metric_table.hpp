#pragma once

#include "analysis/db/counters_metadata.hpp"
#include "analysis/profile/backtrace_column_uid.hpp"
#include "analysis/report/cell_value.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace corvane::analysis::metrics {

/// The constants of one derived metric (weights, thresholds); what they hold is the metric's own.
struct metric_consts_t;

/// Computes one derived metric from the raw values of a row.
class i_metric_processor_t {
public:
    virtual ~i_metric_processor_t() = default;

    /// The metric of a row; a column index at or beyond value_count reads as an empty cell. The
    /// override cell, when not empty, stands for the metric's own input.
    virtual report::cell_value_t compute(const counter_value_t* values,
                                         std::size_t value_count,
                                         report::cell_value_t override_cell) const = 0;

protected:
    i_metric_processor_t() = default;
    i_metric_processor_t(const i_metric_processor_t&) = default;
    i_metric_processor_t& operator=(const i_metric_processor_t&) = default;
};

/// Counter key -> the raw column of the report that holds it.
using report_counter_columns_t = std::unordered_map<std::uint32_t, profile::backtrace_column_uid_t>;

/// How a metric is made and where its column sorts.
struct metric_props_t {
    /// Null when a counter the metric needs is not a column of the report.
    using factory_t = std::function<std::unique_ptr<i_metric_processor_t>(
        const metric_consts_t* consts,
        const std::unordered_map<std::uint32_t, db::metric_event_t>& events,
        const report_counter_columns_t& counters,
        std::uint32_t sampling_event_key)>;

    factory_t factory;
    /// Its low byte orders the metric columns.
    std::uint64_t display_group = 0;
};

struct metric_table_entry_t {
    const metric_props_t* props = nullptr;
    const metric_consts_t* consts = nullptr;
};

/// Full metric counter name (counter set, "_metric_", metric name) -> its definition.
using metric_table_t = std::unordered_map<std::string, metric_table_entry_t>;

/// The derived CPU metrics this program knows. No metric is defined yet, so reports carry their
/// raw columns only.
const metric_table_t& metric_table();

}
