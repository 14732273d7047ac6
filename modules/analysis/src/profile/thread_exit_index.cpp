/*
 * Groups the threads of all processes by the time they ended, so threads with the same last time
 * share one entry.
 */
#include "analysis/profile/thread_exit_index.hpp"

namespace corvane::analysis::profile {

thread_exit_index_t build_thread_exit_index(const model::generic_process_model_t& model)
{
    thread_exit_index_t index;
    for (const auto& [upid, process] : model.get_processes()) {
        for (const auto& [utid, thread] : process.threads) {
            // A thread still alive at the end has no exit to index.
            if (thread.last_time != model::generic_process_model_t::alive_at_end) {
                index[thread.last_time].insert(utid);
            }
        }
    }
    return index;
}

}
