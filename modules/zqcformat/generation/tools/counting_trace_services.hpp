/*
 * Declares a trace services implementation that pairs real counter mappers with counters in place
 * of real processing. A handler calls it through the base interface, and the caller then reads the
 * public totals directly. The totals start at zero and only grow through the calls, so a fresh
 * object gives a fresh count.
 */
#pragma once

#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/external/trace_channel_services.hpp"

#include <cstdint>

namespace corvane::tools {

/// The machine's trace services for a benchmark of a channel handler alone: the capture's real
/// counter mappers, and a count of each record, idle change, marker and definition handed on.
class counting_trace_services_t final : public zqcformat::external::trace_channel_services_t {
public:
    /// The properties outlive the services.
    explicit counting_trace_services_t(const zqcformat::capture::detail::capture_xml_properties_t& properties);

    std::optional<std::uint32_t> process_tracepoint(zqcformat::state::delta_timestamp_t t, std::uint32_t cpu,
                                                    const std::optional<zqcformat::pass_two::task_id_t>& task,
                                                    const ds::ftrace::tracepoint_format_t& format,
                                                    std::span<const std::byte> record) override;
    void emit_idle(zqcformat::state::delta_timestamp_t t, std::uint32_t cpu, std::uint32_t state) override;
    // Markers count alike whether or not pid_valid is set.
    void process_marker(zqcformat::state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid, std::uint32_t tid,
                        std::string_view marker) override;
    // The reference points into this object, so it must not be used after the services are
    // destroyed; the same holds for the tracepoint mapper.
    [[nodiscard]] const zqcformat::capture::detail::cpufreq_counter_series_mapper_t& cpu_frequencies() const override;
    [[nodiscard]] const zqcformat::capture::detail::tracepoint_counter_series_mapper_t& tracepoint_counters() const override;
    void insert_counter_definition(std::uint32_t key, std::uint8_t key_kind, base_counter_t definition) override;

    std::uint64_t tracepoints = 0;
    std::uint64_t idle_changes = 0;
    std::uint64_t markers = 0;
    std::uint64_t definitions = 0;

private:
    // Both mappers are set in the constructor's initializer list, in this declaration order, and
    // no method here changes them afterwards.
    zqcformat::capture::detail::cpufreq_counter_series_mapper_t cpu_frequencies_;
    zqcformat::capture::detail::tracepoint_counter_series_mapper_t tracepoint_counters_;
};

}
