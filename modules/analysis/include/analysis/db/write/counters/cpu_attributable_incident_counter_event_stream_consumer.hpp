#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/per_cpu_states.hpp"
#include "analysis/db/write/counters/zero_marks.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

class scheduler_monitor_t;

/// What the incident consumer keeps of one CPU.
struct attributable_incident_cpu_state_t {
    std::uint64_t sequence = 0;
    zero_marks_t zero_marked;
    unique_thread_id_t current_thread = unique_thread_id_t::system_wide;
    unique_thread_id_t previous_thread = unique_thread_id_t::system_wide;
    std::int64_t last_switch_time = 0;
    std::uint32_t cpu = 0;
    bool current_exited = false;
    bool previous_exited = false;
};

/// A value counted at one instant on a CPU, belonging to the thread current there; a value at a
/// switch instant belongs to the thread switched out. Zero runs are written once per thread.
class cpu_attributable_incident_counter_event_stream_consumer_t final
    : public cpu_attributable_counter_event_stream_consumer_t {
public:
    /// The monitor outlives the consumer.
    cpu_attributable_incident_counter_event_stream_consumer_t(capture_db_stream_t stream, const scheduler_monitor_t& monitor);

    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override;
    void flush_pending(std::int64_t) override {}
    void write_value(std::int64_t t, std::optional<std::uint32_t> device_no, unique_thread_id_t utid, bool has_utid,
                     std::uint64_t value) override;
    std::uint32_t get_max_device_no() const override { return max_device_no; }
    void on_thread_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) override;
    void on_running_change(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) override;

private:
    attributable_incident_cpu_state_t& state_of(std::uint32_t cpu);
    /// Lets go of the zero marks of an exited thread switched out before t.
    static void release_previous(attributable_incident_cpu_state_t& state, std::int64_t t);

    capture_db_stream_t stream;
    const scheduler_monitor_t& monitor;
    std::uint32_t max_device_no = 0;
    per_cpu_states_t<attributable_incident_cpu_state_t> states;
};

}
