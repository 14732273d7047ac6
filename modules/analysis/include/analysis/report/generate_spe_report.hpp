#pragma once

#include "analysis/db/read/capture_db_root.hpp"
#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/images/jitted_code_map_wrapper.hpp"
#include "analysis/report/spe_report.hpp"
#include "captures/analysis_options.hpp"

#include "core/abstract_progress_monitor_consumer.hpp"
#include "core/cancellation_predicate.hpp"
#include "core/simple_progress_step.hpp"

#include <memory>

namespace corvane::analysis::report {

/// The SPE report task: reuses or rebuilds the SPE report database of the capture (rebuilding when
/// clean or clean_report is set) and returns the report, or null when it produced none. Ends
/// early when the cancellation flag is raised.
std::unique_ptr<spe_report_t> generate_spe_report(cancellation_predicate_t& cancelled,
                                                   const analysis_options_t& options,
                                                   const db_generation_result_t& result,
                                                   const db::read::capture_db_root_t& capture_db,
                                                   const std::shared_ptr<const images::const_image_map_t>& image_map,
                                                   const images::jitted_code_map_wrapper_t& jitted_code,
                                                   abstract_progress_monitor_consumer_t<simple_progress_step_t>& progress);

}
