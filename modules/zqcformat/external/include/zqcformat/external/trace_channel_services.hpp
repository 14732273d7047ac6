#pragma once

#include "core/base_counter.hpp"
#include "data-source/ftrace/tracepoint_format.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/task_id.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::zqcformat::capture::detail {
class cpufreq_counter_series_mapper_t;
class tracepoint_counter_series_mapper_t;
}

namespace corvane::zqcformat::external {

/// The machine's own pass-two processing that the kernel trace and annotation channels hand
/// their records to, beside their pass-two sink. What it makes goes into the same queue as the
/// sink's events, so a channel's records and the perf samples' tracepoints become the same events.
class trace_channel_services_t {
public:
    virtual ~trace_channel_services_t() = default;

    /// One raw record of the format's tracepoint at t on cpu, with its common_pid as the task.
    /// Scheduler switches are not derived from it: the channel's records say nothing the kernel's
    /// own switch records do not. Returns the key of the capture counter that counts occurrences
    /// of the event (one bound to neither a field nor a pattern), which the caller pushes as a
    /// counter value of 1.
    virtual std::optional<std::uint32_t> process_tracepoint(state::delta_timestamp_t t, std::uint32_t cpu,
                                                            const std::optional<pass_two::task_id_t>& task,
                                                            const ds::ftrace::tracepoint_format_t& format,
                                                            std::span<const std::byte> record) = 0;

    /// An idle entry at a level (state) or an idle exit (0xffffffff) on the cpu.
    virtual void emit_idle(state::delta_timestamp_t t, std::uint32_t cpu, std::uint32_t state) = 0;

    /// The text of a trace marker, its trailing line feeds removed, as the atrace processing
    /// reads it.
    virtual void process_marker(state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid, std::uint32_t tid,
                                std::string_view marker) = 0;

    /// The capture counters that receive each CPU's frequency.
    [[nodiscard]] virtual const capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies() const = 0;

    /// The capture counters bound to tracepoints, by event name.
    [[nodiscard]] virtual const capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters() const = 0;

    /// Defines a counter of the capture's pass two (key kind 0 for an annotation channel's),
    /// unless the key already has a definition: the first one wins.
    virtual void insert_counter_definition(std::uint32_t key, std::uint8_t key_kind, base_counter_t definition) = 0;
};

}
