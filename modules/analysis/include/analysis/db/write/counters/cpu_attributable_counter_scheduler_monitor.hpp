#pragma once

#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/scheduler_monitor.hpp"

#include <vector>

namespace corvane::analysis::db::write {

/// Tells the CPU-attributable delta and incident consumers of switches, running changes and exits.
class cpu_attributable_counter_scheduler_monitor_t final : public scheduler_monitor_t {
public:
    using scheduler_monitor_t::scheduler_monitor_t;

    /// Adds the consumer (once) and replays the current state into it: for every CPU a switch
    /// from the system-wide thread to its current one at the time it switched in, and the CPU's
    /// idleness.
    void register_consumer(cpu_attributable_counter_event_stream_consumer_t& consumer);

private:
    void tell_running(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) override;
    void tell_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) override;
    void tell_exit(std::int64_t t, unique_thread_id_t utid) override;
    void check_exit(unique_thread_id_t utid) const override;

    std::vector<cpu_attributable_counter_event_stream_consumer_t*> consumers;
};

}
