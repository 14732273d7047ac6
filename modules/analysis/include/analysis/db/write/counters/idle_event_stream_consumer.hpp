#pragma once

#include "analysis/db/write/counters/event_stream_consumer_base.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// Told when a CPU starts running (true) or goes idle or offline (false).
class idle_event_stream_consumer_t : public event_stream_consumer_base_t {
public:
    virtual void on_idle(std::int64_t t, std::uint32_t cpu, bool running) = 0;
};

}
