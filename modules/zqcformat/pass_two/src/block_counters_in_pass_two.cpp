#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/processor_features.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"

#include <optional>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {

// Inline, and defined here only: the block's loops call it for every pair.
[[gnu::always_inline]] inline bool block_counter_state_t::read(std::int32_t key, std::int64_t value,
                                                               timed_counter_event_t& reading)
{
    switch (key) {
        case 0:
        case -1:
            time = static_cast<std::uint64_t>(value);
            clock = key == 0 ? state::clock_source_t::monotonic_delta : state::clock_source_t::daemon_perf_clock;
            mapped_time = map_time();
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
    reading.timestamp = mapped_time;
    return true;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define TRELVIS_BMI2_PAIRS 1
/// A counter block is mostly pairs whose values take several bytes: with BMI2 each value's
/// groups are gathered at once.
const bool has_bmi2_pairs = processor_has_bmi2();
#endif

/// The next pair, by the decoder the processor allows (Bmi2 only where has_bmi2_pairs).
template <bool Bmi2>
[[gnu::always_inline]] inline zqcformat::codec::block_counter_pair_t read_pair(corvane::codec::byte_cursor_t& pairs)
{
#if defined(TRELVIS_BMI2_PAIRS)
    if constexpr (Bmi2) {
        return zqcformat::codec::read_block_counter_pair_bmi2(pairs);
    }
#endif
    return zqcformat::codec::read_block_counter_pair(pairs);
}

/// Queues the readings as on_record would have, in their order.
void queue_readings(pass_two_enqueuer_t& enqueuer, std::vector<timed_counter_event_t>& readings)
{
    for (timed_counter_event_t& queued : readings) {
        enqueuer.push(static_cast<state::delta_timestamp_t>(queued.timestamp), std::move(queued.event));
    }
    readings.clear();
}

/// Decodes the pairs into the run while the readings lie in time order at most limit; stops
/// after the first that does not, which the run then ends with. Says whether all did. A fault
/// queues what was decoded before it, as on_record would have, and goes on up.
template <bool Bmi2>
[[gnu::always_inline]] inline bool decode_readings_in_order(block_counter_state_t& counters,
                                                            pass_two_enqueuer_t& enqueuer,
                                                            corvane::codec::byte_cursor_t& pairs, std::int64_t limit,
                                                            std::vector<timed_counter_event_t>& run)
{
    try {
        timed_counter_event_t control;
        while (!pairs.empty()) {
            const auto [key, value] = read_pair<Bmi2>(pairs);
            if (!zqcformat::codec::is_counter_value_key(key)) {
                counters.read(key, value, control);
                continue;
            }
            // The first reading after a time, thread or core pair is decoded in its place in the
            // run, not copied in; it alone can break the order.
            timed_counter_event_t& first = run.emplace_back();
            counters.read(key, value, first);
            const std::size_t n = run.size();
            if (first.timestamp > limit || (n > 1 && first.timestamp < run[n - 2].timestamp)) {
                return false;
            }
            // The readings up to the next such pair share its time, thread and core: only their
            // counter and value differ. They are read through a copy of the cursor, which stays
            // in registers.
            const timed_counter_event_t shared = first;
            corvane::codec::byte_cursor_t rest = pairs;
            try {
                while (!rest.empty()) {
                    const auto [next_key, next_value] = read_pair<Bmi2>(rest);
                    if (!zqcformat::codec::is_counter_value_key(next_key)) {
                        counters.read(next_key, next_value, control);
                        break;
                    }
                    timed_counter_event_t& reading = run.emplace_back(shared);
                    std::get<capture_counter_key_t>(reading.event.counter).value = static_cast<std::uint32_t>(next_key);
                    reading.event.value = static_cast<std::uint64_t>(next_value);
                }
            }
            catch (...) {
                pairs = rest;
                throw;
            }
            pairs = rest;
        }
    }
    catch (...) {
        queue_readings(enqueuer, run);
        throw;
    }
    return true;
}

}

void block_counter_state_t::on_record(std::int32_t key, std::int64_t value)
{
    timed_counter_event_t reading;
    if (read(key, value, reading)) {
        output.push(static_cast<state::delta_timestamp_t>(reading.timestamp), std::move(reading.event));
    }
}

namespace {

template <bool Bmi2>
[[gnu::always_inline]] inline void replay_block_counters_with(vm_pass_two_state_t& state,
                                                              corvane::codec::byte_cursor_t& pairs,
                                                              std::int32_t device_no)
{
    block_counter_state_t counters(state.enqueuer, static_cast<std::uint32_t>(device_no));
    // A block's readings nearly always share one time: when nothing else can come between them
    // and the flush after the piece, they skip the queue, which would hand them on unchanged.
    // Otherwise (out of order, past the flush, or refused) they are queued as decoded so far and
    // the rest of the block follows them.
    if (state.hand_on_limit) {
        std::vector<timed_counter_event_t>& run = state.counter_run;
        run.clear();
        if (!decode_readings_in_order<Bmi2>(counters, state.enqueuer, pairs, *state.hand_on_limit, run)
            || !state.queue.hand_on_counters(run)) {
            queue_readings(state.enqueuer, run);
        }
        run.clear();
    }
    while (!pairs.empty()) {
        const auto [key, value] = read_pair<Bmi2>(pairs);
        counters.on_record(key, value);
    }
}

#if defined(TRELVIS_BMI2_PAIRS)
/// Compiled for BMI2, so that the pair reads inline with their gather.
[[gnu::target("bmi,bmi2")]] void replay_block_counters_bmi2(vm_pass_two_state_t& state,
                                                            corvane::codec::byte_cursor_t& pairs,
                                                            std::int32_t device_no)
{
    replay_block_counters_with<true>(state, pairs, device_no);
}
#endif

}

void replay_block_counters(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& pairs, std::int32_t device_no)
{
#if defined(TRELVIS_BMI2_PAIRS)
    if (has_bmi2_pairs) {
        replay_block_counters_bmi2(state, pairs, device_no);
        return;
    }
#endif
    replay_block_counters_with<false>(state, pairs, device_no);
}

}
