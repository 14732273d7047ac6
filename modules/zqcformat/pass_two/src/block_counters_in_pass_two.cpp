#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec/read_packed_int.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

/// Readings handed on at once: enough to make the call per run cheap, few enough to stay in cache.
constexpr std::size_t hand_on_run_length = 256;

/// Whether every reading of the pairs lies at a time no lower than the one before and at most
/// limit. Only the time records are looked at; the cursor is a copy.
bool readings_in_order(const state::timestamp_mapper_t& mapper, corvane::codec::byte_cursor_t pairs, std::int64_t limit)
{
    state::clock_source_t clock = state::clock_source_t::none;
    std::uint64_t time = 0;
    bool mapped = false;
    std::int64_t previous = 0;
    bool any = false;
    while (!pairs.empty()) {
        const auto [key, value] = zqcformat::codec::read_block_counter_pair(pairs);
        if (key == 0 || key == -1) {
            clock = key == 0 ? state::clock_source_t::monotonic_delta : state::clock_source_t::daemon_perf_clock;
            time = static_cast<std::uint64_t>(value);
            mapped = false;
            continue;
        }
        if (key == 1 || key == 2 || mapped) {
            continue;
        }
        const auto t = static_cast<std::int64_t>(mapper.map(clock, time));
        if (t > limit || (any && t < previous)) {
            return false;
        }
        previous = t;
        any = true;
        mapped = true;
    }
    return true;
}

}

bool block_counter_state_t::read(std::int32_t key, std::int64_t value, timed_counter_event_t& reading)
{
    switch (key) {
        case 0:
        case -1:
            time = static_cast<std::uint64_t>(value);
            clock = key == 0 ? state::clock_source_t::monotonic_delta : state::clock_source_t::daemon_perf_clock;
            tid = 0;
            tid_is_none = false;
            return false;
        case 1:
            tid_is_none = value == -1;
            tid = tid_is_none ? 0 : static_cast<std::uint32_t>(value);
            return false;
        case 2:
            core = static_cast<std::uint32_t>(value);
            return false;
        default:
            break;
    }
    reading.event = counter_event_t<task_id_t>{std::nullopt, std::nullopt,
                                               capture_counter_key_t{static_cast<std::uint32_t>(key)},
                                               static_cast<std::uint64_t>(value)};
    if (tid != 0) {
        reading.event.task = task_id_t{0, false, tid};
    }
    else if (!tid_is_none) {
        reading.event.core = core;
    }
    // Readings before any time record carry no clock and land before the capture start.
    reading.timestamp = static_cast<std::int64_t>(output.mapper().map(clock, time));
    return true;
}

void block_counter_state_t::on_record(std::int32_t key, std::int64_t value)
{
    timed_counter_event_t reading;
    if (read(key, value, reading)) {
        output.push(static_cast<state::delta_timestamp_t>(reading.timestamp), std::move(reading.event));
    }
}

void replay_block_counters(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& pairs, std::int32_t device_no)
{
    block_counter_state_t counters(state.enqueuer, static_cast<std::uint32_t>(device_no));
    // A block's readings nearly always share one time: when nothing else can come between them
    // and the flush after the piece, they skip the queue, which would hand them on unchanged.
    if (state.hand_on_limit && readings_in_order(state.mapper, pairs, *state.hand_on_limit)) {
        std::vector<timed_counter_event_t>& run = state.counter_run;
        run.clear();
        bool handing_on = true;
        bool handed_any = false;
        const auto hand_on_run = [&] {
            if (state.queue.hand_on_counters(run)) {
                handed_any = true;
                run.clear();
                return;
            }
            // Only the first run can be refused: the rest follow it in order into the same empty queue.
            CORVANE_CHECK(!handed_any);
            handing_on = false;
        };
        timed_counter_event_t reading;
        while (handing_on && !pairs.empty()) {
            const auto [key, value] = zqcformat::codec::read_block_counter_pair(pairs);
            if (counters.read(key, value, reading)) {
                run.push_back(std::move(reading));
                if (run.size() == hand_on_run_length) {
                    hand_on_run();
                }
            }
        }
        if (handing_on && !run.empty()) {
            hand_on_run();
        }
        // Refused (the queue holds events or handed on later ones): the block is queued as usual.
        for (timed_counter_event_t& queued : run) {
            state.enqueuer.push(static_cast<state::delta_timestamp_t>(queued.timestamp), std::move(queued.event));
        }
        run.clear();
    }
    while (!pairs.empty()) {
        const auto [key, value] = zqcformat::codec::read_block_counter_pair(pairs);
        counters.on_record(key, value);
    }
}

}
