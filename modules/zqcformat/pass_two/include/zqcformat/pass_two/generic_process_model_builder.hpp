#pragma once

#include "analysis/model/generic_process_model.hpp"
#include "zqcformat/pass_two/linux_task_state_tracker.hpp"
#include "zqcformat/pass_two/thread_entry.hpp"
#include "zqcformat/pass_two/unique_thread_id_allocator.hpp"

#include <cstdint>
#include <map>

namespace corvane::zqcformat::capture::detail {

/// Turns the task tracker's entries into the process model of applications.xml once pass two is
/// over: per machine a kernel process and an idle process, then one process per process thread.
/// Process ids come from the pass-two run's unique-identifier counter, after every thread's.
class generic_process_model_builder_t {
public:
    explicit generic_process_model_builder_t(pass_two::unique_thread_id_allocator_t& allocator) : allocator_(allocator)
    {
    }

    /// Files one tracker entry under its process thread and notes the machine's kernel and idle
    /// entries. Entries are collected in ascending utid.
    void collect(const pass_two::thread_entry_t& entry);

    /// Adds the kernel and the idle process of every machine.
    void build();

    /// Adds every process left, in ascending utid of its process thread, and hands the model out.
    analysis::model::generic_process_model_t add_remaining_processes();

private:
    struct machine_t {
        const pass_two::thread_entry_t* kernel_root = nullptr;
        const pass_two::thread_entry_t* idle = nullptr;
    };
    struct group_t {
        const pass_two::thread_entry_t* process_thread = nullptr;
        std::map<unique_thread_id_t, const pass_two::thread_entry_t*> threads;
    };

    void add_thread(unique_process_id_t upid, const pass_two::thread_entry_t& entry, bool kernel, bool idle);

    // Ordered maps: the order reaches applications.xml and the process ids.
    std::map<unique_thread_id_t, group_t> process_thread_to_threads;
    std::map<std::uint64_t, machine_t> machines_;
    analysis::model::generic_process_model_t model_;
    pass_two::unique_thread_id_allocator_t& allocator_;
};

/// The process model of every entry of tracker: collect, build, then the remaining processes.
analysis::model::generic_process_model_t build_generic_process_model(const pass_two::linux_task_state_tracker_t& tracker,
                                                                     pass_two::unique_thread_id_allocator_t& allocator);

}
