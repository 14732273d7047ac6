#pragma once

#include "analysis/db/write/counters/context_switch_event_stream_consumer.hpp"
#include "analysis/db/write/counters/thread_exit_event_stream_consumer.hpp"

namespace corvane::analysis::db::write {

/// A scheduler monitor: follows the switches and hears of exits before the counter consumers do.
class scheduler_trace_event_stream_consumer_t : public context_switch_event_stream_consumer_t,
                                                public thread_exit_event_stream_consumer_t {
};

}
