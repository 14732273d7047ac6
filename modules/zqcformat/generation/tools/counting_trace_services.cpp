/*
 * Stands in for the trace services by adding one to a counter per call and ignoring the arguments.
 * The two mappers are built once from the capture properties, and the accessors hand out
 * references to them, so lookups during a run do not rebuild them.
 */
#include "counting_trace_services.hpp"

namespace corvane::tools {

counting_trace_services_t::counting_trace_services_t(const zqcformat::capture::detail::capture_xml_properties_t& properties)
    : cpu_frequencies_(zqcformat::capture::detail::cpufreq_counter_series_mapper_t::build(properties)),
      tracepoint_counters_(properties)
{
}

std::optional<std::uint32_t> counting_trace_services_t::process_tracepoint(
    zqcformat::state::delta_timestamp_t, std::uint32_t, const std::optional<zqcformat::pass_two::task_id_t>&,
    const ds::ftrace::tracepoint_format_t&, std::span<const std::byte>)
{
    ++tracepoints;
    // The empty result is returned for every record, whatever its format, so a caller never gets a
    // number from here.
    return std::nullopt;
}

void counting_trace_services_t::emit_idle(zqcformat::state::delta_timestamp_t, std::uint32_t, std::uint32_t)
{
    ++idle_changes;
}

void counting_trace_services_t::process_marker(zqcformat::state::delta_timestamp_t, std::uint32_t, bool, std::uint32_t,
                                               std::string_view)
{
    ++markers;
}

const zqcformat::capture::detail::cpufreq_counter_series_mapper_t& counting_trace_services_t::cpu_frequencies() const
{
    return cpu_frequencies_;
}

const zqcformat::capture::detail::tracepoint_counter_series_mapper_t&
counting_trace_services_t::tracepoint_counters() const
{
    return tracepoint_counters_;
}

void counting_trace_services_t::insert_counter_definition(std::uint32_t, std::uint8_t, base_counter_t)
{
    // Counts calls, not distinct keys: inserting the same key twice adds two, and the definition
    // itself is dropped.
    ++definitions;
}

}
