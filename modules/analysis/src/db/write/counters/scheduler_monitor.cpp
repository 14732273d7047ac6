/*
 * Keeps the current thread of each CPU and turns raw context switches, running changes and exits
 * into calls on the tell functions, which pass them to consumers. An exit of a thread that is
 * still current is held back until the switch away from it, so consumers see the switch first and
 * the exit after it.
 */
#include "analysis/db/write/counters/scheduler_monitor.hpp"

namespace corvane::analysis::db::write {

void scheduler_monitor_t::on_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t)
{
    if (tracking && !is_real_thread(utid)) {
        // The thread stays current: the CPU merely stopped running it.
        const auto it = current.find(cpu);
        if (it != current.end() && is_real_thread(it->second.utid)) {
            tell_running(t, cpu, it->second.utid, false);
            idle_cpus.insert(cpu);
        }
        return;
    }
    if (is_real_thread(utid)) {
        // Runs before current changes, so that it can still see the outgoing thread.
        before_switch_in(t, cpu, utid);
    }
    const unique_thread_id_t previous = set_current(t, cpu, utid);
    thread_cpus[utid] = cpu;
    if (previous != utid) {
        switch_cpu_thread(t, cpu, previous, utid);
    }
    else if (tracking && is_real_thread(utid)) {
        // The same thread came back, so there is no switch to tell, just the end of an idle
        // stretch.
        on_running_state(t, cpu, true);
    }
}

unique_thread_id_t scheduler_monitor_t::set_current(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid)
{
    // Low CPU numbers are mirrored in a vector indexed by CPU; those from max_direct_cpus up are
    // kept in the map alone, so a huge number cannot inflate the vector.
    if (cpu < max_direct_cpus && cpu >= current_by_cpu.size()) {
        current_by_cpu.resize(static_cast<std::size_t>(cpu) + 1);
    }
    current_thread_t& entry = current[cpu];
    const unique_thread_id_t previous = entry.utid;
    entry = current_thread_t{utid, t};
    if (cpu < max_direct_cpus) {
        current_by_cpu[cpu] = utid;
    }
    return previous;
}

void scheduler_monitor_t::switch_cpu_thread(std::int64_t t,
                                            std::uint32_t cpu,
                                            unique_thread_id_t outgoing,
                                            unique_thread_id_t incoming)
{
    tell_switch(t, cpu, outgoing, incoming);
    // Tells the held-back exit with the time of the switch.
    if (exited_while_running.erase(outgoing) != 0) {
        thread_cpus.erase(outgoing);
        tell_exit(t, outgoing);
    }
}

void scheduler_monitor_t::on_running_state(std::int64_t t, std::uint32_t cpu, bool running)
{
    const auto it = current.find(cpu);
    // A CPU without a known thread reports system_wide.
    tell_running(t, cpu, it == current.end() ? unique_thread_id_t::system_wide : it->second.utid, running);
    if (running) {
        idle_cpus.erase(cpu);
    }
    else {
        idle_cpus.insert(cpu);
    }
}

void scheduler_monitor_t::on_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    check_exit(utid);
    const auto it = thread_cpus.find(utid);
    if (it != thread_cpus.end()) {
        const auto running = current.find(it->second);
        // The thread is still current, so switch_cpu_thread will tell the exit later.
        if (running != current.end() && running->second.utid == utid) {
            exited_while_running.insert(utid);
            return;
        }
        thread_cpus.erase(it);
    }
    tell_exit(t, utid);
}

}
