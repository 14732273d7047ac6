#pragma once

#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/counter_key.hpp"
#include "zqcformat/events/task_id.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace corvane::zqcformat::pass_two {

/// A counter value with its mapped time, as a run of them is handed on at once.
struct timed_counter_event_t {
    std::int64_t timestamp = 0;
    counter_event_t<task_id_t> event;
};

/// A counter and its value, of a stretch whose time, core and task are shared.
struct counter_reading_t {
    counter_key_t counter;
    std::uint64_t value = 0;
};

/// Consecutive values of a run that share their time, core and task, which are kept once: a
/// counter block's readings travel to a consumer on another thread in a third of the room.
struct counter_stretch_t {
    std::int64_t timestamp = 0;
    std::optional<device_no_t> core;
    std::optional<task_id_t> task;
    std::span<const counter_reading_t> readings;

    /// The event of the reading, as the run held it.
    [[nodiscard]] counter_event_t<task_id_t> event(const counter_reading_t& reading) const noexcept
    {
        return {core, task, reading.counter, reading.value};
    }
};

}
