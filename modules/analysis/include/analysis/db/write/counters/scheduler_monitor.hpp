#pragma once

#include "analysis/db/write/counters/idle_event_stream_consumer.hpp"
#include "analysis/db/write/counters/scheduler_trace_event_stream_consumer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::analysis::db::write {

/// Follows the scheduler per CPU for the counter consumers registered with a monitor: which
/// thread is current on each CPU and since when, which CPUs are idle, and which threads exited
/// while current (their consumers hear of the exit when the CPU switches away). The two monitors
/// differ in how they tell their consumers.
class scheduler_monitor_t : public scheduler_trace_event_stream_consumer_t, public idle_event_stream_consumer_t {
public:
    struct current_thread_t {
        unique_thread_id_t utid = unique_thread_id_t::idle;
        std::int64_t since = 0;
    };

    /// With switch tracking a switch to the idle or system-wide thread only stops the current
    /// thread running; without it that pseudo-thread becomes current.
    explicit scheduler_monitor_t(bool switch_tracking) : tracking(switch_tracking) {}

    void on_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t reason) override;
    void on_running_state(std::int64_t t, std::uint32_t cpu, bool running) override;
    void on_idle(std::int64_t t, std::uint32_t cpu, bool running) override { on_running_state(t, cpu, running); }
    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override;

    /// The CPU's current thread, none before its first switch. Inline: every CPU counter value
    /// asks, and an out-of-line optional comes back through memory. Plausible CPU numbers are
    /// answered from a table indexed by CPU, the rest from the map.
    std::optional<unique_thread_id_t> current_thread(std::uint32_t cpu) const
    {
        if (cpu < current_by_cpu.size()) [[likely]] {
            return current_by_cpu[cpu];
        }
        if (cpu < max_direct_cpus) {
            return std::nullopt;
        }
        const auto it = current.find(cpu);
        if (it == current.end()) {
            return std::nullopt;
        }
        return it->second.utid;
    }
    const std::map<std::uint32_t, current_thread_t>& current_threads() const noexcept { return current; }
    bool is_idle(std::uint32_t cpu) const { return idle_cpus.count(cpu) != 0; }
    bool switch_tracking() const noexcept { return tracking; }

protected:
    static bool is_real_thread(unique_thread_id_t utid) noexcept
    {
        return utid != unique_thread_id_t::idle && utid != unique_thread_id_t::system_wide;
    }

    /// Tells the consumers that the thread runs or stops running on the CPU.
    virtual void tell_running(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) = 0;
    /// Tells the consumers that the CPU switched from one thread to another.
    virtual void tell_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) = 0;
    virtual void tell_exit(std::int64_t t, unique_thread_id_t utid) = 0;
    /// Before a real thread becomes current on the CPU.
    virtual void before_switch_in(std::int64_t, std::uint32_t, unique_thread_id_t) {}
    virtual void check_exit(unique_thread_id_t utid) const = 0;

    /// The CPU switches from `outgoing` to `incoming`; an outgoing thread that exited while
    /// current is let go.
    void switch_cpu_thread(std::int64_t t, std::uint32_t cpu, unique_thread_id_t outgoing, unique_thread_id_t incoming);

    /// Changed only through set_current, which keeps current_by_cpu beside it.
    std::map<std::uint32_t, current_thread_t> current;
    std::unordered_map<unique_thread_id_t, std::uint32_t> thread_cpus;
    std::unordered_set<unique_thread_id_t> exited_while_running;
    std::set<std::uint32_t> idle_cpus;

    /// Makes utid current on the CPU since t; returns the thread current before (idle when none).
    unique_thread_id_t set_current(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid);

private:
    /// CPU numbers come off the capture: only those below this bound get a table slot.
    static constexpr std::uint32_t max_direct_cpus = 4096;

    /// The utid of every entry of current below max_direct_cpus, by CPU; none where it has none.
    std::vector<std::optional<unique_thread_id_t>> current_by_cpu;
    bool tracking;
};

}
