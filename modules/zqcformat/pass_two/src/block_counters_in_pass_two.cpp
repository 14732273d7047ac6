#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"

#include "core/codec/read_packed_int.hpp"
#include "core/packed_word_bmi2.hpp"
#include "core/processor_features.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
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
void queue_readings(pass_two_enqueuer_t& enqueuer, std::span<timed_counter_event_t> readings)
{
    for (timed_counter_event_t& queued : readings) {
        enqueuer.push(static_cast<state::delta_timestamp_t>(queued.timestamp), std::move(queued.event));
    }
}

/// The readings of a block decoded so far: the first count elements of the buffer, whose
/// elements past them are left from earlier blocks and are overwritten in place, so that a
/// reading costs its stores and no check of the vector's room.
struct run_room_t {
    std::vector<timed_counter_event_t>& buffer;
    /// Where each reading decoded after a time, thread or core pair is, in the first stretches
    /// elements: the readings up to the next share its fields. It grows with the buffer, so that
    /// noting one is a store too.
    std::vector<std::size_t>& stretch_starts;
    std::size_t count = 0;
    std::size_t stretches = 0;

    [[nodiscard]] std::span<timed_counter_event_t> readings() const noexcept { return {buffer.data(), count}; }
    [[nodiscard]] counter_run_t run() const noexcept { return {readings(), {stretch_starts.data(), stretches}}; }

    /// Room past the readings when none is left: for up to wanted more, from 256 to 4096 at a time.
    [[gnu::always_inline]] void make_room(std::size_t wanted)
    {
        if (count == buffer.size()) [[unlikely]] {
            grow(wanted);
        }
    }

    [[gnu::noinline]] void grow(std::size_t wanted)
    {
        buffer.resize(buffer.size() + std::clamp<std::size_t>(wanted, 256, 4096));
        stretch_starts.resize(buffer.size());
    }
};

/// A reading of shared's time, thread and core. Stored whole and then changed, not built in a
/// copy first: a load of the copy would wait for the narrow stores just made into it.
[[gnu::always_inline]] inline void set_reading(timed_counter_event_t& out, const timed_counter_event_t& shared,
                                               std::int64_t key, std::uint64_t value)
{
    out = shared;
    std::get<capture_counter_key_t>(out.event.counter).value = static_cast<std::uint32_t>(key);
    out.event.value = value;
}

/// Stores the readings of the pairs at the cursor that have a one-byte counter key and a value of
/// at most eight bytes, each a copy of shared with its key and value set, up to room_end, the first
/// other pair or the last sixteen bytes, where read_pair takes over; returns where the next one goes.
/// They are the pairs read_pair decodes from two loads: this is its fast path with the cursor and
/// the room in registers (on a processor with BMI2; elsewhere read_pair takes every pair).
template <bool Bmi2>
[[gnu::always_inline]] inline timed_counter_event_t* append_plain_readings(corvane::codec::byte_cursor_t& cursor,
                                                                          const timed_counter_event_t& shared,
                                                                          timed_counter_event_t* out,
                                                                          timed_counter_event_t* const room_end)
{
#if defined(TRELVIS_BMI2_PAIRS)
    if constexpr (Bmi2) {
        const std::byte* p = cursor.position;
        const std::byte* const end = cursor.end;
        if (p < cursor.begin) {
            return out;
        }
        while (out != room_end && end - p >= 16) {
            // One-byte counter keys are 0x03 to 0x7e; 0x00 to 0x02 and 0x7f (-1) are control keys,
            // and from 0x80 the key goes on.
            const auto first = static_cast<std::uint8_t>(*p);
            if (static_cast<std::uint8_t>(first - 3) >= 0x7c) {
                break;
            }
            std::uint64_t word;
            std::memcpy(&word, p + 1, sizeof word);
            unsigned length = 0;
            std::uint64_t value = 0;
            if (!corvane::codec::unpack_signed_word_from_eight_bmi2(word, length, value)) {
                break;
            }
            p += 1 + length;
            set_reading(*out, shared, zqcformat::codec::one_byte_key(first), value);
            ++out;
        }
        cursor.position = p;
    }
#else
    static_cast<void>(cursor);
    static_cast<void>(shared);
    static_cast<void>(room_end);
#endif
    return out;
}

/// Decodes the pairs into the run while the readings lie in time order at most limit; stops
/// after the first that does not, which the run then ends with. Says whether all did. A fault
/// queues what was decoded before it, as on_record would have, and goes on up.
template <bool Bmi2>
[[gnu::always_inline]] inline bool decode_readings_in_order(block_counter_state_t& counters,
                                                            pass_two_enqueuer_t& enqueuer,
                                                            corvane::codec::byte_cursor_t& pairs, std::int64_t limit,
                                                            run_room_t& run)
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
            // run, not copied in; it alone can break the order. Each pair takes two bytes at
            // least: the room grows for what the rest can hold.
            run.make_room(pairs.remaining() / 2 + 1);
            run.stretch_starts[run.stretches++] = run.count;
            timed_counter_event_t& first = run.buffer[run.count++];
            counters.read(key, value, first);
            const std::size_t n = run.count;
            const timed_counter_event_t* const data = run.buffer.data();
            if (first.timestamp > limit || (n > 1 && first.timestamp < data[n - 2].timestamp)) {
                return false;
            }
            // The readings up to the next such pair share its time, thread and core: only their
            // counter and value differ. They are read through a copy of the cursor, which stays
            // in registers, into the room the buffer has, which the loop fills without a call.
            const timed_counter_event_t shared = first;
            corvane::codec::byte_cursor_t rest = pairs;
            // The reading written next: on a fault the run ends before it.
            timed_counter_event_t* out = nullptr;
            try {
                bool control_reached = false;
                while (!rest.empty() && !control_reached) {
                    run.make_room(rest.remaining() / 2 + 1);
                    out = run.buffer.data() + run.count;
                    timed_counter_event_t* const room_end = run.buffer.data() + run.buffer.size();
                    while (out != room_end && !rest.empty()) {
                        out = append_plain_readings<Bmi2>(rest, shared, out, room_end);
                        if (out == room_end || rest.empty()) {
                            break;
                        }
                        const auto [next_key, next_value] = read_pair<Bmi2>(rest);
                        if (!zqcformat::codec::is_counter_value_key(next_key)) {
                            counters.read(next_key, next_value, control);
                            control_reached = true;
                            break;
                        }
                        set_reading(*out, shared, next_key, static_cast<std::uint64_t>(next_value));
                        ++out;
                    }
                    run.count = static_cast<std::size_t>(out - run.buffer.data());
                    out = nullptr;
                }
            }
            catch (...) {
                if (out != nullptr) {
                    run.count = static_cast<std::size_t>(out - run.buffer.data());
                }
                pairs = rest;
                throw;
            }
            pairs = rest;
        }
    }
    catch (...) {
        queue_readings(enqueuer, run.readings());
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
        run_room_t run{state.counter_run, state.counter_stretch_starts};
        if (!decode_readings_in_order<Bmi2>(counters, state.enqueuer, pairs, *state.hand_on_limit, run)
            || !state.queue.hand_on_counters(run.run())) {
            queue_readings(state.enqueuer, run.readings());
        }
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
