#pragma once

#include "analysis/metrics/metric_processor.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

namespace corvane::analysis::metrics {

/// How a metric is made and where its column sorts; one constant record per processor class.
struct metric_props_t {
    metric_processor_factory_t factory = nullptr;
    /// 0 to 19, shared by every variant of a metric; its low byte orders the metric columns.
    std::uint64_t display_group = 0;
};

/// A table value: never null, both static.
struct metric_props_and_consts_t {
    const metric_props_t* props = nullptr;
    const metric_consts_t* consts = nullptr;
};

/// One constant row of the table: the key views a static string.
struct metric_table_entry_t {
    std::string_view name;
    const metric_props_t* props = nullptr;
    const metric_consts_t* consts = nullptr;
};

/// Metric key (counter set, "_metric_", metric name; exact bytes) -> its definition.
using metric_table_t = std::unordered_map<std::string_view, metric_props_and_consts_t>;

/// Inserts the rows in order; a key already present keeps its first row. If an insertion fails
/// the table is left empty and the failure propagates.
void insert_metric_table_entries(metric_table_t& table, std::span<const metric_table_entry_t> entries);

/// The built-in rows, compiled from the device tables' data file: grouped by counter set and,
/// within a set, alphabetical by metric name.
std::span<const metric_table_entry_t> metric_table_entries();

/// The derived CPU metrics this program knows, filled from the built-in rows before the program
/// starts and read-only afterwards.
const metric_table_t& metric_table();

}
