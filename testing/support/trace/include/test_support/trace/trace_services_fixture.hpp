#pragma once

// The machine's own pass-two trace processing (kernel tracepoints, trace markers, the capture's
// frequency and tracepoint counters, the counter-definition table) behind a kernel trace or
// annotation channel's handler in a test, its events pushed into the handler's pass-two sink, so
// that a recording sink shows them beside the handler's own and the parity check sees their times.

#include "test_support/channels/channel_feed.hpp"

#include "core/base_counter.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/trace_channel_services.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test_support::channels {

/// A capture counter as the capture configures it: bound to a tracepoint ("system/event") and
/// one of its fields when given.
struct configured_counter_t {
    configured_counter_t(std::uint32_t k, std::string n, std::string t = {}, std::string f = {})
        : key(k), name(std::move(n)), tracepoint(std::move(t)), field(std::move(f))
    {
    }

    std::uint32_t key = 0;
    std::string name;
    std::string tracepoint;
    std::string field;
    /// The pattern of a regular-expression tracepoint counter, or empty.
    std::string regex;
};

/// The capture's clusters: (cluster, name) pairs and the cluster of each CPU; by default four
/// CPUs of one cluster.
struct clusters_t {
    std::vector<std::pair<std::uint32_t, std::string>> names{{0, "Example"}};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cpus{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
};

/// The properties of a perf capture with these counters and clusters.
zqcformat::capture::detail::capture_xml_properties_t configured_properties(
    const std::vector<configured_counter_t>& counters, const clusters_t& clusters = {});

/// Counters defined during pass two, by (key, key kind).
using counter_definitions_t = std::map<std::pair<std::uint32_t, std::uint32_t>, base_counter_t>;

/// What the fixture kept beside the events it pushed.
struct trace_services_record_t {
    counter_definitions_t counter_definitions;
    /// The trace-marker counters' names by key.
    std::map<std::uint32_t, std::string> marker_counters;
    /// The warnings the tracepoint processing added to the capture's table, as
    /// "title|text|category|severity".
    std::vector<std::string> warnings;
};

/// A pass-two handler over a sink and the machine's trace services.
using trace_handler_factory_t =
    std::function<std::unique_ptr<zqcformat::pass_two::external_protocol_processor_t>(
        zqcformat::external::pass_two_sink_t&, zqcformat::external::trace_channel_services_t&)>;

/// The handler factory of the kit over fresh trace services for every handler it builds: the
/// services live as long as the handler, over the properties (which outlive the factory), with
/// sched_switch layout 5 (kernel 4.15 on). When `record` is given, each handler's services copy
/// what they kept into it as the handler is destroyed.
pass_two_factory_t with_trace_services(const zqcformat::capture::detail::capture_xml_properties_t& properties,
                                       trace_handler_factory_t make,
                                       std::shared_ptr<trace_services_record_t> record = nullptr);

}
