#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/per_cpu_states.hpp"

#include <cstdint>
#include <vector>

namespace corvane::analysis::db::write {

class scheduler_monitor_t;

/// The switches on one CPU since its last value.
struct attributable_cpu_state_t {
    struct switch_entry_t {
        std::int64_t timestamp = 0;
        unique_thread_id_t utid = unique_thread_id_t::idle;
        bool running = false;
    };

    std::vector<switch_entry_t> entries;
    std::uint64_t sequence = 0;
    /// The thread current at the last value, and that value's time.
    unique_thread_id_t last_thread = unique_thread_id_t::system_wide;
    std::int64_t last_time = -1;
    /// The run time since the last value.
    std::int64_t accumulated = 0;
    std::uint32_t cpu = 0;
    bool fresh = true;
};

/// A delta counted on a CPU: each value is shared out over the threads that ran on the CPU since
/// its previous value, in proportion to their run time; time the CPU was idle gets nothing (when
/// running changes are tracked).
class cpu_attributable_delta_counter_event_stream_consumer_t final : public cpu_attributable_counter_event_stream_consumer_t {
public:
    /// The monitor outlives the consumer.
    cpu_attributable_delta_counter_event_stream_consumer_t(capture_db_stream_t stream,
                                                           const scheduler_monitor_t& monitor,
                                                           bool tracks_running_changes);

    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override;
    void flush_pending(std::int64_t) override {}
    void write_value(std::int64_t t, std::optional<std::uint32_t> device_no, unique_thread_id_t utid, bool has_utid,
                     std::uint64_t value) override;
    std::uint32_t get_max_device_no() const override { return max_device_no; }
    void on_thread_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) override;
    void on_running_change(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) override;

private:
    attributable_cpu_state_t& state_of(std::uint32_t cpu);
    /// write_value of a CPU's value, its one-owner records packed by BMI2 instructions when Bmi2;
    /// write_value chooses one of the two copies below and calls it last.
    template <bool Bmi2>
    void write_cpu_value(std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value);
    void write_cpu_value_generic(std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value);
#if defined(__x86_64__) && defined(__GNUC__)
    [[gnu::target("bmi,bmi2")]] void write_cpu_value_bmi2(std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value);
#endif
    void write(attributable_cpu_state_t& state, std::int64_t key0, unique_thread_id_t utid, std::int64_t duration,
               std::int64_t value);

    capture_db_stream_t stream;
    const scheduler_monitor_t& monitor;
    bool tracks_running_changes;
    std::uint32_t max_device_no = 0;
    per_cpu_states_t<attributable_cpu_state_t> states;
};

/// Records a switch to (running) or away from a thread on the CPU, adding the run that ended.
void add_switch_entry(attributable_cpu_state_t& state, std::int64_t t, unique_thread_id_t utid, bool running);

}
