#pragma once

#include "analysis/model/generic_process_model.hpp"
#include "analysis/report/time_and_thread_filter.hpp"
#include "utils/options.hpp"

namespace corvane::trelvis {

/// The output filter of one capture: the threads of its process model that the process, thread
/// and unique-id options select, and the window [from, to) that their lifetimes span, narrowed
/// by "--between". The window ends one nanosecond after the latest last-seen time, so that
/// events at that instant are still counted.
analysis::report::time_and_thread_filter_t build_output_filter(
    const analysis::model::generic_process_model_t& process_model,
    const options_t& options);

}
