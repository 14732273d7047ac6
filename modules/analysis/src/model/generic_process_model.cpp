/*
 * Builds the process and thread model one record at a time. A process has to be added before its
 * threads: add_thread looks it up, files the thread under it and records the pair in utid_to_upid.
 * Process and thread ids share one number space, which each method checks from its own side, and
 * broken input ends in a failed check.
 */
#include "analysis/model/generic_process_model.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::model {

// Sets no time range; add_thread derives it from the threads.
void generic_process_model_t::add_process(unique_process_id_t upid, std::uint64_t vm_uid, std::int32_t pid,
                                          std::string name)
{
    // Process and thread ids come from one counter; a clash means two records were mixed up.
    CORVANE_CHECK(utid_to_upid.count(unique_thread_id_t(upid)) == 0);
    process_t process;
    process.vm_uid = vm_uid;
    process.pid = pid;
    process.name = std::move(name);
    const bool inserted = processes.emplace(upid, std::move(process)).second;
    CORVANE_CHECK(inserted);
}

void generic_process_model_t::add_thread(unique_process_id_t upid,
                                         unique_thread_id_t utid,
                                         std::int32_t tid,
                                         bool kernel,
                                         bool idle,
                                         bool hidden,
                                         std::string name,
                                         std::int64_t first_time,
                                         std::int64_t last_time)
{
    const auto it = processes.find(upid);
    CORVANE_CHECK(it != processes.end());
    const auto owner = utid_to_upid.find(utid);
    // A utid already filed under the same process passes here and is stopped by the emplace check
    // below.
    if (owner != utid_to_upid.end() && owner->second != upid) {
        CORVANE_FAIL("utid is not unique");
    }
    CORVANE_CHECK(processes.count(unique_process_id_t(utid)) == 0);

    process_t& process = it->second;
    thread_t thread;
    thread.tid = tid;
    thread.name = std::move(name);
    thread.first_time = first_time;
    thread.last_time = last_time;
    thread.kernel = kernel;
    thread.idle = idle;
    thread.hidden = hidden;
    const bool i_inserted = process.threads.emplace(utid, std::move(thread)).second;
    CORVANE_CHECK(i_inserted);
    utid_to_upid.emplace(utid, upid);

    // The first thread sets the range outright, so the process's initial values never enter min
    // and max. Threads 10 to 20 and then 5 to 15 give 5 to 20.
    if (process.threads.size() == 1) {
        process.first_time = first_time;
        process.last_time = last_time;
    }
    else {
        process.first_time = std::min(process.first_time, first_time);
        process.last_time = std::max(process.last_time, last_time);
    }
}

}
