#pragma once

#include "zqcformat/pass_two/pass_two_event_queue.hpp"
#include "zqcformat/pass_two/vm_pass_two_state.hpp"

#include "core/codec/byte_cursor.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// What a counter block's (key, value) pairs say so far: the time and clock, the thread and the
/// core that the following readings belong to. Key 0 sets a monotonic-delta time and -1 a
/// daemon perf-clock time (both clear the thread), 1 the thread (-1 none), 2 the core; every
/// other key is a reading of the capture counter of that key, queued at the mapped time: per
/// thread when a thread is set, system-wide when the thread is none, else on the core.
class block_counter_state_t {
public:
    block_counter_state_t(pass_two_enqueuer_t& enqueuer, std::uint32_t core)
        : output(enqueuer), core(core), mapped_time(map_time())
    {
    }

    /// Takes one pair in; for a reading, sets it (its event and mapped time) and says true.
    /// Inline in the replay's source, whose loops alone call it.
    bool read(std::int32_t key, std::int64_t value, timed_counter_event_t& reading);
    /// Takes one pair in and queues the reading it is, if any.
    void on_record(std::int32_t key, std::int64_t value);

private:
    [[nodiscard]] std::int64_t map_time() const { return static_cast<std::int64_t>(output.mapper().map(clock, time)); }

    pass_two_enqueuer_t& output;
    std::uint32_t core;
    std::uint32_t tid = 0;
    bool tid_is_none = false;
    state::clock_source_t clock = state::clock_source_t::none;
    std::uint64_t time = 0;
    /// The time and clock above as the readings carry it: mapped once per time pair, not per
    /// reading, as the mapper stays as it is through the replay.
    std::int64_t mapped_time;
};

/// The (key, value) pairs of a counter block, from the cursor to its end, of the given device.
/// Within the replay's hand-on limit, readings in time order go to the consumer without the queue.
void replay_block_counters(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& pairs, std::int32_t device_no);

}
