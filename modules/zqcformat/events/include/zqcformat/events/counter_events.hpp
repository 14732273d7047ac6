#pragma once

#include "zqcformat/events/counter_key.hpp"
#include "zqcformat/events/device_no.hpp"

#include <cstdint>
#include <optional>

namespace corvane::zqcformat::pass_two {

/// An activity slot of a counter stops.
template <class Task>
struct activity_stop_event_t {
    std::optional<device_no_t> core;
    std::optional<Task> task;
    counter_key_t counter;
    /// Clamped by the consumer to the stream's slot count.
    std::uint32_t slot = 0;
};

/// An activity slot of a counter switches to another activity.
template <class Task>
struct activity_switch_event_t {
    std::optional<device_no_t> core;
    std::optional<Task> task;
    counter_key_t counter;
    std::uint32_t slot = 0;
    std::int32_t activity = 0;
};

/// One value of a counter.
template <class Task>
struct counter_event_t {
    std::optional<device_no_t> core;
    std::optional<Task> task;
    counter_key_t counter;
    std::uint64_t value = 0;
};

/// A core comes online (state true) or goes offline.
struct idle_event_t {
    device_no_t core = 0;
    bool state = false;
};

}
