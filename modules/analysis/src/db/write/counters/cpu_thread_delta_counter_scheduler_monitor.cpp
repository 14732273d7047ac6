/*
 * Turns scheduler events into start and stop marks per thread for the registered consumers, and
 * seeds a late consumer with the threads now current. Before a thread is switched in, it also
 * repairs the records of a thread that moved between CPUs without a switch away being seen.
 */
#include "analysis/db/write/counters/cpu_thread_delta_counter_scheduler_monitor.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::analysis::db::write {

void cpu_thread_delta_counter_scheduler_monitor_t::add_consumer(cpu_thread_delta_counter_event_stream_consumer_t& consumer)
{
    // A consumer registered twice would receive the marks and exits twice.
    if (std::find(consumers.begin(), consumers.end(), &consumer) != consumers.end()) {
        return;
    }
    consumers.push_back(&consumer);
    for (const auto& [cpu, entry] : current) {
        consumer.seed(cpu, entry.utid, entry.since, is_idle(cpu));
    }
}

void cpu_thread_delta_counter_scheduler_monitor_t::tell_running(std::int64_t t,
                                                                std::uint32_t cpu,
                                                                unique_thread_id_t utid,
                                                                bool running)
{
    for (auto* consumer : consumers) {
        consumer->mark_thread(t, cpu, utid, running);
    }
}

void cpu_thread_delta_counter_scheduler_monitor_t::tell_switch(std::int64_t t,
                                                               std::uint32_t cpu,
                                                               unique_thread_id_t previous,
                                                               unique_thread_id_t next)
{
    for (auto* consumer : consumers) {
        // Runs are kept per thread, so a switch ends one list's run and starts another's.
        consumer->mark_thread(t, cpu, previous, false);
        consumer->mark_thread(t, cpu, next, true);
    }
}

void cpu_thread_delta_counter_scheduler_monitor_t::tell_exit(std::int64_t t, unique_thread_id_t utid)
{
    for (auto* consumer : consumers) {
        consumer->on_thread_exit(t, utid);
    }
}

void cpu_thread_delta_counter_scheduler_monitor_t::before_switch_in(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid)
{
    const auto moved = thread_cpus.find(utid);
    if (moved != thread_cpus.end() && moved->second != cpu) {
        const std::uint32_t old_cpu = moved->second;
        const auto old_entry = current.find(old_cpu);
        // Example: a thread still current on CPU 1 comes in on CPU 3. CPU 1 is first switched to
        // system_wide at t, or the thread's run there would stay open while it runs on CPU 3.
        if (old_entry != current.end() && old_entry->second.utid == utid) {
            // No switch away from the old CPU was seen.
            set_current(t, old_cpu, unique_thread_id_t::system_wide);
            switch_cpu_thread(t, old_cpu, utid, unique_thread_id_t::system_wide);
        }
    }
    const auto it = current.find(cpu);
    if (it != current.end()) {
        // The outgoing thread no longer has a CPU. If it is the incoming thread itself,
        // on_context_switch enters it again right after.
        thread_cpus.erase(it->second.utid);
    }
}

void cpu_thread_delta_counter_scheduler_monitor_t::check_exit(unique_thread_id_t utid) const
{
    // Unlike the system-wide id, the idle thread is let through here.
    CORVANE_CHECK(utid != unique_thread_id_t::system_wide);
}

}
