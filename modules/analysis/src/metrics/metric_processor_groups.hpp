#pragma once

#include "analysis/metrics/metric_processors.hpp"

#include <span>

namespace corvane::analysis::metrics {

/// The classes of one source file each, in list order.
std::span<const metric_processor_info_t> formula_metric_processors();
std::span<const metric_processor_info_t> top_down_metric_processors();

}
