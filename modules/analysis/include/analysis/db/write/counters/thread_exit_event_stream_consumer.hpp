#pragma once

#include "analysis/db/write/counters/event_stream_consumer_base.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// Told when a thread that wrote records exits.
class thread_exit_event_stream_consumer_t : public event_stream_consumer_base_t {
public:
    virtual void on_thread_exit(std::int64_t t, unique_thread_id_t utid) = 0;
};

}
