/*
 * Answers every request for a backtrace report by throwing std::runtime_error, whatever the
 * arguments are.
 */
#include "analysis/report/generate_bt_report.hpp"

#include <stdexcept>

namespace corvane::analysis::report {

// The parameters are unnamed because none is read. A caller gets neither a null nor an empty
// report from here, so it has to handle the exception.
std::unique_ptr<backtrace_report_t> generate_bt_report(cancellation_predicate_t&,
                                                   const analysis_options_t&,
                                                   const db_generation_result_t&,
                                                   const db::read::capture_db_root_t&,
                                                   const std::shared_ptr<const images::const_image_map_t>&,
                                                   const images::jitted_code_map_wrapper_t&,
                                                   abstract_progress_monitor_consumer_t<simple_progress_step_t>&)
{
    throw std::runtime_error("Backtrace report generation is not available in this build");
}

}
