#pragma once

#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/counter_key.hpp"
#include "zqcformat/events/task_id.hpp"

#include <cstddef>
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

/// A run of counter values handed on at once, and where its stretches of shared time, core and
/// task begin when the one who decoded it knows (from 0, rising): none known, a consumer on
/// another thread compares each value's.
struct counter_run_t {
    std::span<timed_counter_event_t> values;
    std::span<const std::size_t> stretch_starts;

    [[nodiscard]] bool empty() const noexcept { return values.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return values.size(); }
    [[nodiscard]] timed_counter_event_t* data() const noexcept { return values.data(); }
    [[nodiscard]] auto begin() const noexcept { return values.begin(); }
    [[nodiscard]] auto end() const noexcept { return values.end(); }
    [[nodiscard]] timed_counter_event_t& front() const noexcept { return values.front(); }
    [[nodiscard]] timed_counter_event_t& back() const noexcept { return values.back(); }
};

}
