/*
 * Adapts one machine's pass-two processors and counter tables to the abstract service interface
 * that trace channel code calls. Records, idle changes and markers come in through the overrides,
 * lookups go out as const references to the mappers, and all state lives in the collaborators,
 * shared with their other users.
 */
#pragma once

#include "zqcformat/external/trace_channel_services.hpp"
#include "zqcformat/pass_two/atrace_tracepoint_processor.hpp"
#include "zqcformat/pass_two/kernel_tracepoint_processor.hpp"

namespace corvane::zqcformat::pass_two {

/// The services of the kernel trace and annotation channels over one machine's own tracepoint
/// processing, trace-marker processing and counter tables.
class kernel_trace_channel_services_t final : public external::trace_channel_services_t {
public:
    // Holds references only, so it owns nothing and each referenced object must outlive the
    // services.
    struct collaborators_t {
        kernel_tracepoint_processor_t& tracepoints;
        atrace_tracepoint_processor_t& markers;
        const capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters;
        const capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies;
        kernel_tracepoint_processor_t::dynamic_counter_definitions_t& counter_definitions;
    };

    explicit kernel_trace_channel_services_t(collaborators_t collaborators) noexcept : with_(collaborators) {}

    std::optional<std::uint32_t> process_tracepoint(state::delta_timestamp_t t, std::uint32_t cpu,
                                                    const std::optional<task_id_t>& task,
                                                    const ds::ftrace::tracepoint_format_t& format,
                                                    std::span<const std::byte> record) override;
    // A state of 0xffffffff is an idle exit; other values are the level entered.
    void emit_idle(state::delta_timestamp_t t, std::uint32_t cpu, std::uint32_t state) override;
    void process_marker(state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid, std::uint32_t tid,
                        std::string_view marker) override;
    [[nodiscard]] const capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies() const override;
    [[nodiscard]] const capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters() const override;
    // The table tells definitions apart by key and kind together: (7, 1) and (7, 2) are separate
    // entries.
    void insert_counter_definition(std::uint32_t key, std::uint8_t key_kind, base_counter_t definition) override;

private:
    // Copying the struct rebinds the same objects; its reference members also rule out assignment.
    collaborators_t with_;
};

}
