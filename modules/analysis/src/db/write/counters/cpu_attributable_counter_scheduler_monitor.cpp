/*
 * Passes the scheduler's switches, running changes and thread exits on to the registered
 * consumers, in the order they registered. A consumer that registers late is first brought up to
 * date from the current threads.
 */
#include "analysis/db/write/counters/cpu_attributable_counter_scheduler_monitor.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::analysis::db::write {

void cpu_attributable_counter_scheduler_monitor_t::register_consumer(cpu_attributable_counter_event_stream_consumer_t& consumer)
{
    // A second registration is ignored, as the consumer would otherwise receive each event twice.
    if (std::find(consumers.begin(), consumers.end(), &consumer) != consumers.end()) {
        return;
    }
    consumers.push_back(&consumer);
    // The replay shows each thread as switched in from system_wide at the time it became current.
    for (const auto& [cpu, entry] : current) {
        consumer.on_thread_switch(entry.since, cpu, unique_thread_id_t::system_wide, entry.utid);
        // The entry holds no time for going idle, so the thread is reported as stopped at the
        // moment it came in, which gives it no run time.
        if (is_idle(cpu)) {
            consumer.on_running_change(entry.since, cpu, entry.utid, false);
        }
    }
}

void cpu_attributable_counter_scheduler_monitor_t::tell_running(std::int64_t t,
                                                                std::uint32_t cpu,
                                                                unique_thread_id_t utid,
                                                                bool running)
{
    for (auto* consumer : consumers) {
        consumer->on_running_change(t, cpu, utid, running);
    }
}

void cpu_attributable_counter_scheduler_monitor_t::tell_switch(std::int64_t t,
                                                               std::uint32_t cpu,
                                                               unique_thread_id_t previous,
                                                               unique_thread_id_t next)
{
    for (auto* consumer : consumers) {
        consumer->on_thread_switch(t, cpu, previous, next);
    }
}

void cpu_attributable_counter_scheduler_monitor_t::tell_exit(std::int64_t t, unique_thread_id_t utid)
{
    for (auto* consumer : consumers) {
        consumer->on_thread_exit(t, utid);
    }
}

void cpu_attributable_counter_scheduler_monitor_t::check_exit(unique_thread_id_t utid) const
{
    // Neither pseudo thread can exit.
    CORVANE_CHECK(utid != unique_thread_id_t::system_wide);
    CORVANE_CHECK(utid != unique_thread_id_t::idle);
}

}
