#pragma once

#include "analysis/report/call_path_tree.hpp"
#include "analysis/report/call_paths_result.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::trelvis {

/// The thread trees of call paths by unique thread id, in ascending id order, so that both
/// call-paths outputs list them alike from run to run.
std::vector<std::pair<std::uint64_t, const analysis::report::call_path_tree_t*>> ordered_threads(
    const analysis::report::call_paths_t& call_paths);

}
