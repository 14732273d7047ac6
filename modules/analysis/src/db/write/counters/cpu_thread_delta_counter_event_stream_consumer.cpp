/*
 * Splits the value of a thread's counter on one CPU over the runs the thread had there since its
 * previous value. The scheduler's marks build a run list per CPU and thread, whose timestamps
 * alternate between start and stop, so an odd number means that a run is open. A value gives each
 * closed run its proportional share and the open run the remainder, then restarts the list at its
 * own time. Lists of exited threads stay until time moves on.
 */
#include "analysis/db/write/counters/cpu_thread_delta_counter_event_stream_consumer.hpp"

#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db::write {

std::int64_t proportional_share(std::int64_t value, std::int64_t part, std::int64_t total) noexcept
{
    // No run time at all gives no share, which also avoids a division by zero.
    if (total == 0) {
        return 0;
    }
    // The product of two 64-bit numbers can exceed 64 bits. The division truncates: 10 * 3 / 7
    // gives 4.
    __extension__ using wide_t = __int128;
    return static_cast<std::int64_t>(static_cast<wide_t>(value) * part / total);
}

void thread_run_list_t::mark(std::int64_t t, bool run)
{
    // A repeated state is ignored, which keeps starts and stops alternating.
    if (t < 0 || run == running()) {
        return;
    }
    if (!run && !timestamps.empty()) {
        accumulated += t - timestamps.back();
        // A run of zero length is removed together with its start, so that it never becomes a
        // closed pair.
        if (t == timestamps.back()) {
            timestamps.pop_back();
            return;
        }
    }
    timestamps.push_back(t);
}

void thread_run_list_t::restart(std::int64_t t, bool is_fresh)
{
    timestamps.clear();
    accumulated = 0;
    fresh = is_fresh;
    // The thread counts as running from t, so the next value covers the time from here.
    timestamps.push_back(t);
}

void counter_series_state_t::advance_to(std::int64_t t)
{
    // Threads that ended at this same time keep their lists, because a value with that time may
    // still follow.
    if (last_advance_time < t) {
        for (const unique_thread_id_t utid : ended_threads) {
            run_lists.erase(utid);
        }
        ended_threads.clear();
    }
    last_advance_time = t;
}

thread_run_list_t& counter_series_state_t::run_list(unique_thread_id_t utid)
{
    auto [it, inserted] = run_lists.try_emplace(utid);
    if (inserted) {
        // The list carries its thread, as the records are written from the list alone.
        it->second.utid = utid;
    }
    return it->second;
}

cpu_thread_delta_counter_event_stream_consumer_t::cpu_thread_delta_counter_event_stream_consumer_t(capture_db_stream_t s)
    : stream(std::move(s))
{
}

counter_series_state_t& cpu_thread_delta_counter_event_stream_consumer_t::state_of(std::uint32_t cpu)
{
    return states[cpu];
}

void cpu_thread_delta_counter_event_stream_consumer_t::mark_thread(std::int64_t t,
                                                                   std::uint32_t cpu,
                                                                   unique_thread_id_t utid,
                                                                   bool running)
{
    max_device_no = std::max(max_device_no, cpu);
    counter_series_state_t& state = state_of(cpu);
    state.advance_to(t);
    state.run_list(utid).mark(t, running);
}

void cpu_thread_delta_counter_event_stream_consumer_t::seed(std::uint32_t cpu,
                                                            unique_thread_id_t utid,
                                                            std::int64_t since,
                                                            bool idle)
{
    counter_series_state_t& state = state_of(cpu);
    state.advance_to(since);
    // Ends the system-wide run, just as a switch from system_wide to the thread would.
    state.run_list(unique_thread_id_t::system_wide).mark(since, false);
    thread_run_list_t& list = state.run_list(utid);
    if (since >= 0 && !list.running()) {
        list.timestamps.push_back(since);
    }
    if (idle) {
        // The time has not changed since the call above, so no list is erased and the reference
        // stays valid.
        state.advance_to(since);
        // Stops the run where it started, which removes it again: an idle thread begins with no
        // run.
        list.mark(since, false);
    }
}

void cpu_thread_delta_counter_event_stream_consumer_t::write_value(std::int64_t t,
                                                                   std::optional<std::uint32_t> device_no,
                                                                   unique_thread_id_t utid,
                                                                   bool has_utid,
                                                                   std::uint64_t raw_value)
{
    CORVANE_CHECK(!!device_no);
    max_device_no = std::max(max_device_no, *device_no);
    counter_series_state_t& state = state_of(*device_no);
    state.advance_to(t);
    thread_run_list_t& list = state.run_list(has_utid ? utid : unique_thread_id_t::system_wide);
    // Taken once per value: its records share the number and differ in their start. Values that
    // write nothing use one up too.
    const std::uint64_t seq = state.sequence++;
    if (t < 0) {
        // A negative time cannot start an interval, so the list is emptied and the next value
        // finds it fresh.
        list.timestamps.clear();
        list.accumulated = 0;
        list.fresh = true;
        return;
    }
    if (raw_value == 0) {
        // Zero needs no record, but it still ends the interval.
        list.restart(t, false);
        return;
    }
    const auto value = static_cast<std::int64_t>(raw_value);
    std::int64_t g = t;
    std::int64_t h = 0;
    if (list.running()) {
        // The open run reaches from its start to t; without one the value is an instant at t.
        g = list.timestamps.back();
        h = t - g;
    }
    else {
        list.timestamps.push_back(t);
    }
    const bool positive = h > 0;
    const bool fresh0 = list.fresh;
    list.accumulated += h;
    const std::int64_t total = list.accumulated;

    // The open run (the last timestamp) is not among the closed pairs.
    const std::size_t closed = list.timestamps.size() / 2;
    std::int64_t shared = 0;
    // Example: runs from 100 to 130 and from 150 on, with the value 10 at 170. The total is 30 +
    // 20 = 50, so the closed run gets 10 * 30 / 50 = 6 and the open one the remaining 4.
    for (std::size_t i = 0; i < closed; ++i) {
        const std::int64_t start = list.timestamps[2 * i];
        const std::int64_t length = list.timestamps[2 * i + 1] - start;
        const std::int64_t share = proportional_share(value, length, total);
        if (share != 0) {
            write_counter_value(stream, start, seq, state.cpu, list.utid, length, share);
        }
        shared += share;
    }
    // Includes what the truncated shares left over.
    const std::int64_t remaining = value - shared;
    // A fresh list without open run time has no earlier point to count the remainder from.
    if ((remaining != 0 || closed == 0) && (!fresh0 || positive)) {
        write_counter_value(stream, g, seq, state.cpu, list.utid, h, remaining);
    }
    list.restart(t, false);
}

void cpu_thread_delta_counter_event_stream_consumer_t::on_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    for (auto& [cpu, state] : states) {
        CORVANE_CHECK(utid != unique_thread_id_t::system_wide);
        // Must come before the insert, or this thread's lists would be erased at once if time
        // moves on here.
        state.advance_to(t);
        state.ended_threads.insert(utid);
    }
}

}
