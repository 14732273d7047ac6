#pragma once

#include "analysis/db/metric_event_type.hpp"
#include "analysis/db/write/db_counter_event_streams.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// What the metrics need of a perf event attribute.
struct metric_attribute_t {
    std::uint64_t sample_period = 0;
    /// The period is a frequency.
    bool frequency = false;
    /// Written as the strobe period.
    std::uint64_t config2 = 0;
};

/// One event a set of metrics is computed from, by its attribute key.
struct metric_event_entry_t {
    std::int32_t attribute_key = 0;
    std::uint64_t event_code = 0;
    metric_event_type_t type = metric_event_type_t::plain;
    std::set<std::uint32_t> metric_keys;
};

/// The machine's part of counters.xml, from pass two's counter streams.
struct db_counter_metadata_inputs_t {
    const db_counter_event_streams_t::counter_mapper_t& counters;
    /// The perf event attributes by attribute key.
    const std::map<std::int32_t, metric_attribute_t>& attributes;
    const std::vector<metric_event_entry_t>& metric_events;
    const db_counter_event_streams_t& streams;
    /// The atrace counters' names by key.
    const std::map<std::uint32_t, std::string>& atrace_names;
};

class db_counter_metadata_writer_t {
public:
    /// Appends to the "counters" root, in this order: the metrics with their sampling event and
    /// events (ascending key), then the counters that got a stream: static, user-space
    /// annotation, kernel annotation and atrace counters (ascending key each). Saves nothing.
    /// A broken expectation of the inputs is an assertion failure.
    static void write(tinyxml2::XMLElement& counters, const db_counter_metadata_inputs_t& inputs);
};

}
