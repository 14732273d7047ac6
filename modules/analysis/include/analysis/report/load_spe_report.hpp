#pragma once

#include "analysis/db_generation_result.hpp"
#include "analysis/images/const_image_map.hpp"
#include "analysis/report/report_db_root.hpp"
#include "analysis/report/spe_report.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/executor_interface.hpp"

#include <memory>

namespace corvane::analysis::report {

/// Turns an opened SPE report database into the report, when it still fits the capture; null,
/// a report without contents and the root's ownership as for the backtrace report. An SPE
/// database holds no column and no metric sample counter; one that does is a broken invariant.
/// The executor is used as for the backtrace report.
std::unique_ptr<spe_report_t> load_spe_report(const db_generation_result_t& result,
                                              const std::shared_ptr<const images::const_image_map_t>& image_map,
                                              std::unique_ptr<report_db_root_t>& root,
                                              const cancellation_predicate_t& cancelled,
                                              executor_interface_t* executor = nullptr);

}
