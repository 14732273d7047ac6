#pragma once

#include "analysis/metrics/metric_processor.hpp"
#include "analysis/report/cell_value.hpp"
#include "analysis/report/counter_value.hpp"
#include "analysis/report/report_column.hpp"

#include <functional>
#include <memory>
#include <span>

namespace corvane::analysis::report {

/// A column computed by a metric processor from the raw values of a row.
struct metric_column_t : report_column_t {
    std::unique_ptr<metrics::i_metric_processor_t> processor;
};

/// A column computed from the column totals of the table (first) and the raw values of a row.
struct function_column_t : report_column_t {
    std::function<cell_value_t(std::span<const counter_value_t>, std::span<const counter_value_t>)> value;
};

}
