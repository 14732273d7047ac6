/*
 * Turns the call paths into rows per thread and sorts them by ascending thread uid, whatever order
 * call_stack_to_rows returns.
 */
#include "utils/ordered_thread_rows.hpp"

#include "analysis/report/call_stack_to_rows.hpp"

#include <algorithm>

namespace corvane::trelvis {

std::vector<analysis::report::thread_call_paths_t> ordered_thread_rows(
    const analysis::report::call_paths_t& call_paths,
    const analysis::report::raw_profile_metadata_t& metadata)
{
    std::vector<analysis::report::thread_call_paths_t> threads =
        analysis::report::call_stack_to_rows(call_paths.root, metadata);
    // The sort is not stable, so rows with equal uids have no fixed order.
    std::sort(threads.begin(), threads.end(),
              [](const auto& a, const auto& b) { return a.thread_uid < b.thread_uid; });
    return threads;
}

}
