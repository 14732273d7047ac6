#pragma once

#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/report/backtrace_report.hpp"
#include "analysis/report/report_db_root.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <memory>

namespace corvane::analysis::report {

/// Turns an opened backtrace report database into the report, when it still fits the capture.
/// Null when it does not (its jitted-code metadata is stale, the capture's images changed since
/// it was written) or when cancellation stopped the load; the caller then keeps the root. A
/// database without samples directory gives a report without contents and also leaves the
/// root to the caller. A report with contents takes the root out of `root`. With an executor,
/// the images the report names are decoded side by side on it (build_report_symbol_table).
std::unique_ptr<backtrace_report_t> load_backtrace_report(const db_generation_result_t& result,
                                                          const std::shared_ptr<const images::const_image_map_t>& image_map,
                                                          std::unique_ptr<report_db_root_t>& root,
                                                          const cancellation_predicate_t& cancelled,
                                                          executor_interface_t* executor = nullptr);

}
