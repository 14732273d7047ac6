#pragma once

#include "captures/captured_xml.hpp"
#include "core/spe_target_description.hpp"
#include "core/xml/events_xml.hpp"
#include "zqcformat/capture/detail/counter_entries.hpp"
#include "zqcformat/xml/counters_xml.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace corvane::zqcformat::capture::detail {

/// How a capture was configured, merged from its captured.xml, counters.xml and events.xml.
/// Built once per database generation; read-only afterwards and safe to read from any thread.
class capture_xml_properties_t {
public:
    /// Merges the three descriptions. Moves cpu_clusters and other_warnings out of
    /// counters_xml. Throws codec_exception_t for a malformed stock description, tracepoint
    /// name or ftrace pattern and for an SPE id that events.xml does not describe.
    capture_xml_properties_t(const corvane::xml::captured_xml_t& captured, corvane::xml::counters_xml_t& counters_xml,
                             const corvane::xml::events_xml_t& events);

    /// The source with the cluster information validated against the capture's data; the
    /// counters' clusters are looked up again under the new cluster numbers.
    capture_xml_properties_t(const capture_xml_properties_t& source, std::map<std::uint32_t, std::string> cluster_names,
                             std::map<std::uint32_t, std::uint32_t> cpu_clusters);

    capture_protocol_type_t protocol_type = capture_protocol_type_t::none;
    std::int32_t protocol_version = 0;
    /// protocol_version, or for a negative one its magnitude's last five decimal digits.
    std::uint32_t effective_protocol_version = 0;
    counter_entries_t counters;
    std::unordered_map<std::uint32_t, spe_target_description_t> spe_descriptions;
    /// Full tracepoint name ("system/event") to counter key.
    std::map<std::string, std::uint32_t> tracepoint_keys;
    /// Event part of a tracepoint name to counter key.
    std::map<std::string, std::uint32_t> tracepoint_event_keys;
    std::map<std::uint32_t, std::string> cluster_names;
    /// In a re-clustered instance: the capture's own cluster names under the new numbers.
    std::map<std::uint32_t, std::string> described_cluster_names;
    std::map<std::uint32_t, std::uint32_t> cpu_clusters;
    std::uint32_t core_count = 0;
    std::string target_name;
    corvane::xml::warning_set_t other_warnings;
    /// The newest GPU generation the capture shows; 0 when none.
    std::int32_t gpu_generation = 0;
    bool off_cpu_profiling = false;
};

}
