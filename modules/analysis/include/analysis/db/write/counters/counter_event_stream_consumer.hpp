#pragma once

#include "analysis/db/write/counters/thread_exit_event_stream_consumer.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>
#include <optional>

namespace corvane::analysis::db::write {

/// Turns the values of one counter key into records of its stream.
class counter_event_stream_consumer_t : public thread_exit_event_stream_consumer_t {
public:
    /// Writes what is still held back, at the end of pass two.
    virtual void flush_pending(std::int64_t t) = 0;
    /// One value at delta time t (-1 before the capture start); utid means something only with
    /// has_utid.
    virtual void write_value(std::int64_t t,
                             std::optional<std::uint32_t> core,
                             unique_thread_id_t utid,
                             bool has_utid,
                             std::uint64_t value) = 0;
    /// The highest device number the stream has values for.
    virtual std::uint32_t get_max_device_no() const = 0;
};

/// A counter counted per CPU whose values the CPU-attributable monitor shares out among the
/// threads that ran there.
class cpu_attributable_counter_event_stream_consumer_t : public counter_event_stream_consumer_t {
public:
    virtual void on_thread_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) = 0;
    virtual void on_running_change(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) = 0;
};

}
