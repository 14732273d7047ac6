#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/per_cpu_states.hpp"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::analysis::db::write {

/// The runs of one thread on one CPU since its previous value there: alternately start and end
/// times, an odd count meaning the thread runs since the last one.
struct thread_run_list_t {
    std::vector<std::int64_t> timestamps;
    unique_thread_id_t utid = unique_thread_id_t::system_wide;
    std::int64_t accumulated = 0;
    /// No value was taken on this list yet.
    bool fresh = true;

    bool running() const noexcept { return timestamps.size() % 2 == 1; }
    /// Starts or ends a run at t; a run of length zero is dropped, times before the start ignored.
    void mark(std::int64_t t, bool running);
    /// Forgets the runs and lets the thread run from t on.
    void restart(std::int64_t t, bool is_fresh);
};

/// The run lists of the threads of one CPU.
struct counter_series_state_t {
    std::unordered_map<unique_thread_id_t, thread_run_list_t> run_lists;
    /// Threads whose lists go at the next advance to a later time.
    std::unordered_set<unique_thread_id_t> ended_threads;
    std::uint64_t sequence = 0;
    std::int64_t last_advance_time = -1;
    std::uint32_t cpu = 0;

    void advance_to(std::int64_t t);
    thread_run_list_t& run_list(unique_thread_id_t utid);
};

/// A counter whose values are counted per thread and read on a CPU: each value is the delta one
/// thread accumulated there since its previous value, shared out over its runs on that CPU in
/// proportion to their lengths. The thread-delta scheduler monitor marks the runs.
class cpu_thread_delta_counter_event_stream_consumer_t final : public counter_event_stream_consumer_t {
public:
    explicit cpu_thread_delta_counter_event_stream_consumer_t(capture_db_stream_t stream);

    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override;
    void flush_pending(std::int64_t) override {}
    void write_value(std::int64_t t, std::optional<std::uint32_t> device_no, unique_thread_id_t utid, bool has_utid,
                     std::uint64_t value) override;
    std::uint32_t get_max_device_no() const override { return max_device_no; }

    /// The thread starts (running) or stops running on the CPU at t.
    void mark_thread(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running);
    /// Takes over what the monitor knows of a CPU when the consumer is created mid-capture: the
    /// thread current since `since`, and whether the CPU is idle.
    void seed(std::uint32_t cpu, unique_thread_id_t utid, std::int64_t since, bool idle);

private:
    counter_series_state_t& state_of(std::uint32_t cpu);

    capture_db_stream_t stream;
    std::uint32_t max_device_no = 0;
    per_cpu_states_t<counter_series_state_t> states;
};

/// value × part / total truncated toward zero, with the product in 128 bits so that cycle-sized
/// values over long runs keep their exact share; 0 for a total of 0.
std::int64_t proportional_share(std::int64_t value, std::int64_t part, std::int64_t total) noexcept;

}
