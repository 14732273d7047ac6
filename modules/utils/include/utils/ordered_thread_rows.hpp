#pragma once

#include "analysis/report/call_path_row.hpp"
#include "analysis/report/call_paths_result.hpp"
#include "analysis/report/raw_profile_metadata.hpp"

#include <vector>

namespace corvane::trelvis {

/// The rows of every thread of sorted call paths, the threads in ascending unique thread id
/// order so that both call-paths outputs list them alike from run to run.
std::vector<analysis::report::thread_call_paths_t> ordered_thread_rows(
    const analysis::report::call_paths_t& call_paths,
    const analysis::report::raw_profile_metadata_t& metadata);

}
