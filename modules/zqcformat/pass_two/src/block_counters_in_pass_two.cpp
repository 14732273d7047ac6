#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"

#include "core/codec/read_packed_int.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"

#include <optional>

namespace corvane::zqcformat::pass_two {

void block_counter_state_t::on_record(std::int32_t key, std::int64_t value)
{
    switch (key) {
        case 0:
        case -1:
            time = static_cast<std::uint64_t>(value);
            clock = key == 0 ? state::clock_source_t::monotonic_delta : state::clock_source_t::daemon_perf_clock;
            tid = 0;
            tid_is_none = false;
            return;
        case 1:
            tid_is_none = value == -1;
            tid = tid_is_none ? 0 : static_cast<std::uint32_t>(value);
            return;
        case 2:
            core = static_cast<std::uint32_t>(value);
            return;
        default:
            break;
    }
    counter_event_t<task_id_t> event{std::nullopt, std::nullopt, capture_counter_key_t{static_cast<std::uint32_t>(key)},
                                     static_cast<std::uint64_t>(value)};
    if (tid != 0) {
        event.task = task_id_t{0, false, tid};
    }
    else if (!tid_is_none) {
        event.core = core;
    }
    // Readings before any time record carry no clock and land before the capture start.
    output.push(output.mapper().map(clock, time), std::move(event));
}

void replay_block_counters(vm_pass_two_state_t& state, corvane::codec::byte_cursor_t& pairs, std::int32_t device_no)
{
    block_counter_state_t counters(state.enqueuer, static_cast<std::uint32_t>(device_no));
    while (!pairs.empty()) {
        const auto [key, value] = zqcformat::codec::read_block_counter_pair(pairs);
        counters.on_record(key, value);
    }
}

}
