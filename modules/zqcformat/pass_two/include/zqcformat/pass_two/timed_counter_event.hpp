#pragma once

#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/task_id.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// A counter value with its mapped time, as a run of them is handed on at once.
struct timed_counter_event_t {
    std::int64_t timestamp = 0;
    counter_event_t<task_id_t> event;
};

}
