#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"
#include "analysis/db/write/counters/per_cpu_states.hpp"
#include "analysis/db/write/counters/scheduler_monitor.hpp"

#include <cstdint>
#include <vector>

namespace corvane::analysis::db::write {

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
    /// The leading fields of the likely value's last record.
    counter_leading_fields_t leading;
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
    std::uint32_t get_max_device_no() const override;
    void on_thread_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) override;
    void on_running_change(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) override;

    /// write_value of a CPU's value, for a caller that takes a core's values in runs: the most
    /// frequent value is encoded inline, the rest as write_value does. Bmi2 for a caller compiled
    /// for BMI2 that has checked the processor.
    template <bool Bmi2>
    [[gnu::always_inline]] void write_cpu_value_inline(std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value)
    {
        if (!write_likely_value<Bmi2>(t, cpu, raw_value)) [[unlikely]] {
            write_other_value(t, cpu, raw_value);
        }
    }

private:
    /// The most frequent value of a CPU counter, its CPU's first since the last with no switch
    /// between them: the whole value belongs to the thread current at the last, over the time
    /// since (the general case of write_cpu_value with its one entry, without building it). Says
    /// whether the value was one; nothing changes otherwise.
    template <bool Bmi2>
    [[gnu::always_inline]] bool write_likely_value(std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value)
    {
        attributable_cpu_state_t& state = states[cpu];
        const auto value = static_cast<std::int64_t>(raw_value);
        if (!state.entries.empty() || value == 0 || state.last_time < 0 || t <= state.last_time) {
            return false;
        }
        const unique_thread_id_t g = monitor.current_thread(cpu).value_or(unique_thread_id_t::system_wide);
        write_counter_value<Bmi2>(stream, state.leading, state.last_time, state.sequence++,
                                  {state.cpu, state.last_thread, t - state.last_time, value});
        state.last_thread = g;
        state.last_time = t;
        state.accumulated = 0;
        state.fresh = false;
        return true;
    }
    /// write_value of a CPU's value that is not the likely one; out of line.
    void write_other_value(std::int64_t t, std::uint32_t cpu, std::uint64_t raw_value);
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
    per_cpu_states_t<attributable_cpu_state_t> states;
};

/// Records a switch to (running) or away from a thread on the CPU, adding the run that ended.
void add_switch_entry(attributable_cpu_state_t& state, std::int64_t t, unique_thread_id_t utid, bool running);

}
