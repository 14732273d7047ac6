/*
 * Charges a CPU's counter value to the threads that ran there since the previous value, in
 * proportion to their run time. Switches and running changes become timestamped entries in that
 * CPU's state, which also sums up the run time. A value then closes the last run, is split over
 * the entries and empties the list, so the events of an interval have to arrive before its value.
 * Common values are handled by write_likely_value; the rest take the full path in write_cpu_value.
 */
#include "analysis/db/write/counters/cpu_attributable_delta_counter_event_stream_consumer.hpp"


#include "core/assertion_failure.hpp"
#include "core/processor_features.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db::write {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
/// Nearly every value of a CPU counter is one record, whose two wide fields BMI2 packs cheaper.
const bool has_bmi2_fields = processor_has_bmi2();
#endif

/// Adds the time from `since` to t to the state's run time; the first time seen starts it.
void accumulate(attributable_cpu_state_t& state, std::int64_t t, std::int64_t since)
{
    // A negative last_time means that no valid time has been seen, so there is no interval to add
    // yet.
    if (state.last_time < 0) {
        state.last_time = t;
        state.accumulated = 0;
    }
    else {
        state.fresh = false;
        // A time earlier than since adds nothing rather than reducing the sum.
        state.accumulated += std::max<std::int64_t>(0, t - since);
    }
}

}

void add_switch_entry(attributable_cpu_state_t& state, std::int64_t t, unique_thread_id_t utid, bool running)
{
    if (t < 0) {
        return;
    }
    auto& entries = state.entries;
    if (entries.empty()) {
        // With no entry yet, the thread of the last value has been running since last_time.
        accumulate(state, t, state.last_time);
    }
    else if (entries.back().running) {
        if (running && entries.back().utid == utid) {
            // The same thread is still running, so its open run simply goes on; the time is added
            // when the run ends.
            return;
        }
        accumulate(state, t, entries.back().timestamp);
    }
    else if (!running) {
        // The CPU is idle already. A running entry that follows an idle one is pushed without
        // adding time, which keeps the idle gap out of the run time.
        return;
    }
    entries.push_back({t, running ? utid : unique_thread_id_t::idle, running});
}

cpu_attributable_delta_counter_event_stream_consumer_t::cpu_attributable_delta_counter_event_stream_consumer_t(
    capture_db_stream_t s, const scheduler_monitor_t& m, bool running_changes)
    : stream(std::move(s)), monitor(m), tracks_running_changes(running_changes)
{
}

// Returns 0 as well when no CPU has a state yet.
std::uint32_t cpu_attributable_delta_counter_event_stream_consumer_t::get_max_device_no() const
{
    // Every CPU that had a value or a switch has its state.
    std::uint32_t max_device_no = 0;
    for (const auto& [cpu, state] : states) {
        max_device_no = std::max(max_device_no, cpu);
    }
    return max_device_no;
}

void cpu_attributable_delta_counter_event_stream_consumer_t::on_thread_switch(std::int64_t t,
                                                                              std::uint32_t cpu,
                                                                              unique_thread_id_t,
                                                                              unique_thread_id_t next)
{
    add_switch_entry(states[cpu], t, next, true);
}

void cpu_attributable_delta_counter_event_stream_consumer_t::on_running_change(std::int64_t t,
                                                                               std::uint32_t cpu,
                                                                               unique_thread_id_t utid,
                                                                               bool running)
{
    // Without tracking, the time a CPU stands idle stays part of the current thread's run.
    if (tracks_running_changes) {
        add_switch_entry(states[cpu], t, utid, running);
    }
}

// Out of line: a value shared out over several threads is the rare case.
[[gnu::noinline]] void cpu_attributable_delta_counter_event_stream_consumer_t::write(
    attributable_cpu_state_t& state, std::int64_t key0, unique_thread_id_t utid, std::int64_t duration, std::int64_t value)
{
    // Each share takes a sequence number of its own, even when several come from one value.
    write_counter_value(stream, key0, state.sequence++, state.cpu, utid, duration, value);
}

template <bool Bmi2>
[[gnu::always_inline]] inline void cpu_attributable_delta_counter_event_stream_consumer_t::write_cpu_value(
    std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value)
{
    if (write_likely_value<Bmi2>(t, cpu, raw_value)) [[likely]] {
        return;
    }
    attributable_cpu_state_t& state = states[cpu];
    // Until the monitor knows a thread on this CPU, values go to system_wide.
    const unique_thread_id_t g = monitor.current_thread(cpu).value_or(unique_thread_id_t::system_wide);
    const auto value = static_cast<std::int64_t>(raw_value);
    if (state.entries.empty()) {
        // No switch since the last value, which is not the likely case: an instant at t.
        if (value != 0 && t >= 0 && !state.fresh) {
            write(state, t, g, 0, value);
        }
    }
    else if (value != 0 && t >= 0) {
        // Kept from before the next steps, which clear fresh as soon as there is a time to count
        // from.
        const bool fresh0 = state.fresh;
        // Ends the last run at t. If g was already running, the entry is dropped as a repeat.
        add_switch_entry(state, t, g, true);
        bool share_out = false;
        if (state.last_time < 0) {
            state.last_time = t;
            state.accumulated = 0;
        }
        else {
            // Adds the open run when the closing entry was dropped; otherwise the last entry is at
            // t and this adds 0.
            state.accumulated += std::max<std::int64_t>(0, t - state.entries.back().timestamp);
            state.fresh = false;
            share_out = state.accumulated != 0;
        }
        if (share_out) {
            // Example: the last value came at 100 with thread A, B was switched in at 140, and the
            // value 10 arrives at 200. The run times are 40 and 60, so A gets 4 from 100 with
            // duration 40. B gets the remaining 6 from 140 with duration 60, after the loop.
            std::int64_t c = state.last_time;
            unique_thread_id_t owner = state.last_thread;
            std::int64_t written = 0;
            std::int64_t sum = 0;
            bool skip = false;
            for (const auto& entry : state.entries) {
                if (!skip) {
                    const std::int64_t d = std::max<std::int64_t>(0, entry.timestamp - c);
                    sum += d;
                    // v is the share of all runs so far, and the record takes its difference from
                    // what is already written, so rounding never loses a part. The value 10 over
                    // three equal runs gives 3, 6 and 10 in total, hence shares of 3, 3 and 4.
                    const std::int64_t v =
                        sum >= state.accumulated
                            ? value
                            : static_cast<std::int64_t>(static_cast<double>(sum) / static_cast<double>(state.accumulated) *
                                                        static_cast<double>(value));
                    if (v != written) {
                        write(state, c, owner, d, v - written);
                        written = v;
                    }
                }
                if (entry.running) {
                    owner = entry.utid;
                    skip = false;
                }
                else {
                    // The stretch up to the next running entry belongs to nobody. If A runs from
                    // 100 to 130 and B from 170 to 200, each gets half of the value and 130 to 170
                    // gets no record.
                    skip = true;
                }
                c = std::max(c, entry.timestamp);
            }
            // What is left belongs to the run of g that is still open, from the last entry to t.
            if (value - written != 0) {
                write(state, c, g, std::max<std::int64_t>(0, t - c), value - written);
            }
        }
        else if (!fresh0) {
            // No run time was counted, so the value becomes an instant at t; a fresh state has no
            // earlier time to measure from and drops it.
            write(state, t, g, 0, value);
        }
    }
    // The next interval starts here, also after a zero value that wrote nothing.
    state.entries.clear();
    state.last_thread = g;
    // A negative or earlier t does not move the start of the next interval back.
    state.last_time = std::max(state.last_time, t);
    state.accumulated = 0;
    state.fresh = state.last_time < 0;
}

void cpu_attributable_delta_counter_event_stream_consumer_t::write_value(std::int64_t t,
                                                                         std::optional<std::uint32_t> device_no,
                                                                         unique_thread_id_t,
                                                                         bool,
                                                                         std::uint64_t raw_value)
{
    // The value has to name its CPU. The thread passed along is ignored in favour of the monitor's
    // current one.
    CORVANE_CHECK(!!device_no);
    write_other_value(t, *device_no, raw_value);
}

void cpu_attributable_delta_counter_event_stream_consumer_t::write_other_value(std::int64_t t,
                                                                               std::uint32_t cpu,
                                                                               std::uint64_t raw_value)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The processor must be checked before the BMI2 variant is called, since a processor without
    // these instructions faults on them.
    if (has_bmi2_fields) {
        write_cpu_value_bmi2(t, cpu, raw_value);
        return;
    }
#endif
    write_cpu_value_generic(t, cpu, raw_value);
}

void cpu_attributable_delta_counter_event_stream_consumer_t::write_cpu_value_generic(std::int64_t t,
                                                                                     std::uint32_t cpu,
                                                                                     std::uint64_t raw_value)
{
    write_cpu_value<false>(t, cpu, raw_value);
}

#if defined(__x86_64__) && defined(__GNUC__)
void cpu_attributable_delta_counter_event_stream_consumer_t::write_cpu_value_bmi2(std::int64_t t,
                                                                                  std::uint32_t cpu,
                                                                                  std::uint64_t raw_value)
{
    write_cpu_value<true>(t, cpu, raw_value);
}
#endif

void cpu_attributable_delta_counter_event_stream_consumer_t::on_thread_exit(std::int64_t, unique_thread_id_t utid)
{
    // An exit changes no state: the thread's run ends with the next switch on its CPU.
    if (!states.empty()) {
        CORVANE_CHECK(utid != unique_thread_id_t::system_wide);
    }
}

}
