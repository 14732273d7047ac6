#pragma once

#include "analysis/db/write/counters/activity_event_stream.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"

namespace corvane::analysis::db::write {

/// Each value switches an activity slot of the counter's shared activity stream: the value's
/// low 32 bits are the slot, clamped to the counter's activities.
class activity_counter_event_stream_consumer_t final : public counter_event_stream_consumer_t {
public:
    /// The stream outlives the consumer.
    explicit activity_counter_event_stream_consumer_t(activity_event_stream_t& stream) : activities(stream) {}

    void on_thread_exit(std::int64_t, unique_thread_id_t) override {}
    void flush_pending(std::int64_t) override {}
    void write_value(std::int64_t t, std::optional<std::uint32_t> core, unique_thread_id_t utid, bool has_utid,
                     std::uint64_t value) override
    {
        activities.write_switch(t, core, static_cast<std::uint32_t>(value),
                                has_utid ? utid : unique_thread_id_t::system_wide, 0);
    }
    std::uint32_t get_max_device_no() const override { return activities.get_max_device_no(); }

private:
    activity_event_stream_t& activities;
};

}
