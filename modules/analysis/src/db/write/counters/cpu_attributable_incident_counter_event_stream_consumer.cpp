/*
 * Writes counter values as instants with duration 0, each charged to a single thread. The monitor
 * names the thread, except that a value no later than the CPU's last switch goes to the thread
 * switched out. The zero_marked set of each CPU decides whether a value is written at all. Its
 * entry for an exited thread is therefore kept until no value can be charged to that thread any
 * more, which the two exited flags track.
 */
#include "analysis/db/write/counters/cpu_attributable_incident_counter_event_stream_consumer.hpp"

#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"
#include "analysis/db/write/counters/scheduler_monitor.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db::write {

cpu_attributable_incident_counter_event_stream_consumer_t::cpu_attributable_incident_counter_event_stream_consumer_t(
    capture_db_stream_t s, const scheduler_monitor_t& m)
    : stream(std::move(s)), monitor(m)
{
}

attributable_incident_cpu_state_t& cpu_attributable_incident_counter_event_stream_consumer_t::state_of(std::uint32_t cpu)
{
    // Switches, running changes and values all come through here, so the maximum also covers a CPU
    // that never had a value.
    max_device_no = std::max(max_device_no, cpu);
    return states[cpu];
}

void cpu_attributable_incident_counter_event_stream_consumer_t::release_previous(attributable_incident_cpu_state_t& state,
                                                                                 std::int64_t t)
{
    // A value at the time of the switch can still go to the previous thread, so its mark is
    // dropped only once time has moved past the switch.
    if (state.previous_exited && state.last_switch_time < t) {
        state.zero_marked.forget(state.previous_thread);
        state.previous_exited = false;
    }
}

void cpu_attributable_incident_counter_event_stream_consumer_t::write_value(std::int64_t t,
                                                                            std::optional<std::uint32_t> device_no,
                                                                            unique_thread_id_t,
                                                                            bool,
                                                                            std::uint64_t raw_value)
{
    CORVANE_CHECK(!!device_no);
    attributable_incident_cpu_state_t& state = state_of(*device_no);
    unique_thread_id_t f = monitor.current_thread(*device_no).value_or(unique_thread_id_t::system_wide);
    // Example: after a switch from A to B at 50, a value at 50 goes to A and one at 51 goes to B.
    if (state.last_switch_time >= t) {
        f = state.previous_thread;
    }
    const auto value = static_cast<std::int64_t>(raw_value);
    // A suppressed value uses up no sequence number.
    if (state.zero_marked.should_write(f, value)) {
        write_counter_value(stream, t, state.sequence++, state.cpu, f, 0, value);
    }
    release_previous(state, t);
}

void cpu_attributable_incident_counter_event_stream_consumer_t::on_thread_switch(std::int64_t t,
                                                                                 std::uint32_t cpu,
                                                                                 unique_thread_id_t previous,
                                                                                 unique_thread_id_t next)
{
    attributable_incident_cpu_state_t& state = state_of(cpu);
    // This thread is about to be replaced as the previous one, so its mark must go before
    // previous_thread is overwritten.
    if (state.previous_exited) {
        state.zero_marked.forget(state.previous_thread);
    }
    // The thread being switched out takes its exited flag along, and the incoming one starts
    // without it.
    state.previous_exited = state.current_exited;
    state.current_exited = false;
    state.current_thread = next;
    state.previous_thread = previous;
    state.last_switch_time = t;
}

void cpu_attributable_incident_counter_event_stream_consumer_t::on_running_change(std::int64_t t,
                                                                                  std::uint32_t cpu,
                                                                                  unique_thread_id_t,
                                                                                  bool)
{
    // Just the time matters here: it may show that the last switch has passed.
    release_previous(state_of(cpu), t);
}

void cpu_attributable_incident_counter_event_stream_consumer_t::on_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    // Marks are kept per CPU, so the exit has to reach all of them.
    for (auto& [cpu, state] : states) {
        CORVANE_CHECK(utid != unique_thread_id_t::system_wide);
        release_previous(state, t);
        if (utid == state.current_thread) {
            // Values can still arrive for the running thread; its mark is dropped after it has
            // been switched out.
            state.current_exited = true;
        }
        else if (utid == state.previous_thread && t == state.last_switch_time) {
            // The monitor reports a held-back exit right after the switch, with the same time, so
            // values at that time may still follow.
            state.previous_exited = true;
        }
        else {
            state.zero_marked.forget(utid);
        }
    }
}

}
