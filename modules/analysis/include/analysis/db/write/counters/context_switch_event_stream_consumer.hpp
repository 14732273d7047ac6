#pragma once

#include "analysis/db/write/counters/event_stream_consumer_base.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// Told which thread a CPU switches to; the reason is the switch event's flags.
class context_switch_event_stream_consumer_t : public event_stream_consumer_base_t {
public:
    virtual void on_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t reason) = 0;
    /// The CPU's current thread starts running (true) or stops without another switching in.
    virtual void on_running_state(std::int64_t t, std::uint32_t cpu, bool running) = 0;
};

}
