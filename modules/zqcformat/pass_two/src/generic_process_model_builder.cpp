/*
 * Groups the threads seen in a capture by process and turns the groups into a process model with
 * one id per process. Collecting files each thread under its process thread and notes, per
 * machine, which entries stand for the kernel and the idle task. Building then emits the kernel
 * and idle processes and removes the kernel group, and the last step emits the groups that remain.
 * All entries must be collected before building, since a later entry can still change a machine's
 * kernel root or idle task.
 */
#include "zqcformat/pass_two/generic_process_model_builder.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace corvane::zqcformat::capture::detail {
namespace {

using pass_two::thread_entry_t;
using model_t = analysis::model::generic_process_model_t;

std::int64_t first_time_of(const thread_entry_t& entry) noexcept
{
    return entry.created_at ? std::min(*entry.created_at, entry.first_seen) : entry.first_seen;
}

// Without an exit time the thread counts as alive to the end, whatever its last sighting. With
// exit time 100 and last sighting 120 the result is 120, so the range covers both.
std::int64_t last_time_of(const thread_entry_t& entry) noexcept
{
    return entry.exit_time ? std::max(*entry.exit_time, entry.last_seen) : model_t::alive_at_end;
}

/// Whether an entry reached along the process links from entry (entry itself not counted) is
/// the idle or kernel task.
bool descends_from_idle(const thread_entry_t& entry) noexcept
{
    // The walk ends at a null link or at an entry that links to itself. An entry with tid 0 that
    // links to itself therefore yields false, which is why callers test tid 0 separately.
    for (const thread_entry_t* at = &entry; at->process_thread != nullptr && at->process_thread != at;) {
        at = at->process_thread;
        if (at->tid == 0) {
            return true;
        }
    }
    return false;
}

}

void generic_process_model_builder_t::collect(const thread_entry_t& entry)
{
    const thread_entry_t* process = entry.process_thread != nullptr ? entry.process_thread : &entry;
    group_t& group = process_thread_to_threads[process->utid];
    group.process_thread = process;
    // The process thread joins its own group even if only one of its threads was collected so far.
    // Emplace leaves an existing utid alone, so meeting it again is harmless.
    group.threads.emplace(process->utid, process);
    group.threads.emplace(entry.utid, &entry);

    machine_t& machine = machines_[process->vm_uid];
    if (process->tid == 0) {
        machine.kernel_root = process;
        machine.idle = process;
    }
    else if (descends_from_idle(*process)) {
        if (entry.tid == 0) {
            machine.kernel_root = process;
            machine.idle = &entry;
        }
        else if (machine.idle == nullptr) {
            // This is a fallback while no idle task is known; once one is found, its process stays
            // the kernel root against later candidates of this kind.
            machine.kernel_root = process;
        }
    }
}

void generic_process_model_builder_t::add_thread(unique_process_id_t upid,
                                                 const thread_entry_t& entry,
                                                 bool kernel,
                                                 bool idle)
{
    model_.add_thread(upid, entry.utid, static_cast<std::int32_t>(entry.tid), kernel, idle, !entry.referenced,
                      entry.display_name(), first_time_of(entry), last_time_of(entry));
}

void generic_process_model_builder_t::build()
{
    for (const auto& [vm_uid, machine] : machines_) {
        if (const thread_entry_t* kernel_root = machine.kernel_root; kernel_root != nullptr) {
            const auto upid = unique_process_id_t(allocator_.take());
            model_.add_process(upid, vm_uid, -1, "kernel");
            // When the root is itself the idle task it is left out here, because it gets its own
            // process below.
            if (machine.idle == nullptr || machine.idle->utid != kernel_root->utid) {
                add_thread(upid, *kernel_root, true, false);
            }
            const auto it = process_thread_to_threads.find(kernel_root->utid);
            // The group must exist, because collecting creates it before it records the same
            // process as kernel root.
            CORVANE_CHECK(it != process_thread_to_threads.end());
            for (const auto& [utid, thread] : it->second.threads) {
                if (thread != kernel_root && thread != machine.idle) {
                    add_thread(upid, *thread, true, false);
                }
            }
            // Without this removal the kernel threads would be emitted a second time among the
            // remaining processes.
            process_thread_to_threads.erase(it);
        }
        if (const thread_entry_t* idle = machine.idle; idle != nullptr) {
            const auto upid = unique_process_id_t(allocator_.take());
            model_.add_process(upid, vm_uid, 0, "idle");
            model_.add_thread(upid, idle->utid, 0, false, true, false, "idle", first_time_of(*idle),
                              last_time_of(*idle));
        }
    }
}

// Run this after build(). It moves the model out and empties the groups, so a builder serves for
// one model only.
model_t generic_process_model_builder_t::add_remaining_processes()
{
    for (const auto& [process_utid, group] : process_thread_to_threads) {
        const thread_entry_t& process = *group.process_thread;
        const auto upid = unique_process_id_t(allocator_.take());
        std::string name;
        // Tasks that are idle or descend from it keep their display name and are not named after
        // an executable.
        if (process.tid == 0 || descends_from_idle(process)) {
            name = process.display_name();
        }
        else if (const thread_entry_t* root = process.process_root();
                 root != nullptr && root->executable_path != nullptr) {
            // A process is named after its program, even where its main thread renamed itself.
            name = root->executable_path->file_name();
        }
        else {
            name = process.display_name();
        }
        model_.add_process(upid, process.vm_uid, static_cast<std::int32_t>(process.tid), std::move(name));
        for (const auto& [utid, thread] : group.threads) {
            // A process thread that is itself filed under another process thread (a process the
            // kernel took over, with threads of its own) was placed with that one already.
            if (model_.get_utid_to_upid().count(utid) != 0) {
                continue;
            }
            const bool kernel = thread->tid == 0 || descends_from_idle(*thread);
            add_thread(upid, *thread, kernel, thread->tid == 0);
        }
    }
    process_thread_to_threads.clear();
    return std::move(model_);
}

analysis::model::generic_process_model_t build_generic_process_model(const pass_two::linux_task_state_tracker_t& tracker,
                                                                     pass_two::unique_thread_id_allocator_t& allocator)
{
    generic_process_model_builder_t builder(allocator);
    for (const auto& [utid, entry] : tracker.threads()) {
        builder.collect(entry);
    }
    builder.build();
    return builder.add_remaining_processes();
}

}
