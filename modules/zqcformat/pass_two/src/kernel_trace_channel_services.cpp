/*
 * Gives the handler of kernel trace channel records a narrow way into the shared collaborators
 * held in with_. Records, idle states and markers are passed straight on, the counter mappers are
 * lent out by const reference, and counter definitions are stored under a key and its kind.
 */
#include "zqcformat/pass_two/kernel_trace_channel_services.hpp"

#include <utility>

namespace corvane::zqcformat::pass_two {

std::optional<std::uint32_t> kernel_trace_channel_services_t::process_tracepoint(
    state::delta_timestamp_t t, std::uint32_t cpu, const std::optional<task_id_t>& task,
    const ds::ftrace::tracepoint_format_t& format, std::span<const std::byte> record)
{
    // The final true marks the record as coming from ftrace, so process() pushes no thread switch
    // for it and ignores the GPU and daemon tracepoints; only the counter key of its result is
    // handed back.
    return with_.tracepoints.process(t, cpu, task, format, record, true).counter_key;
}

void kernel_trace_channel_services_t::emit_idle(state::delta_timestamp_t t, std::uint32_t cpu, std::uint32_t state)
{
    with_.tracepoints.emit_idle(t, cpu, state);
}

void kernel_trace_channel_services_t::process_marker(state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid,
                                                     std::uint32_t tid, std::string_view marker)
{
    with_.markers.process(t, pid, pid_valid, tid, marker);
}

const capture::detail::cpufreq_counter_series_mapper_t& kernel_trace_channel_services_t::cpu_frequencies() const
{
    return with_.cpu_frequencies;
}

const capture::detail::tracepoint_counter_series_mapper_t& kernel_trace_channel_services_t::tracepoint_counters() const
{
    return with_.tracepoint_counters;
}

void kernel_trace_channel_services_t::insert_counter_definition(std::uint32_t key, std::uint8_t key_kind,
                                                                base_counter_t definition)
{
    // try_emplace keeps the first definition for a key and kind, so a repeated one changes
    // nothing.
    with_.counter_definitions.try_emplace({key, std::uint32_t{key_kind}}, std::move(definition));
}

}
