#pragma once

#include "analysis/db/write/counters/cpu_thread_delta_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/scheduler_monitor.hpp"

#include <vector>

namespace corvane::analysis::db::write {

/// Marks the runs of the cpu thread delta consumers' threads. A thread seen switching in on
/// another CPU while still current on its old one leaves the old CPU to the system-wide thread.
class cpu_thread_delta_counter_scheduler_monitor_t final : public scheduler_monitor_t {
public:
    using scheduler_monitor_t::scheduler_monitor_t;

    /// Adds the consumer (once) and seeds it with every CPU's current thread and idleness.
    void add_consumer(cpu_thread_delta_counter_event_stream_consumer_t& consumer);

private:
    void tell_running(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) override;
    void tell_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) override;
    void tell_exit(std::int64_t t, unique_thread_id_t utid) override;
    void before_switch_in(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid) override;
    void check_exit(unique_thread_id_t utid) const override;

    std::vector<cpu_thread_delta_counter_event_stream_consumer_t*> consumers;
};

}
