#pragma once

#include "analysis/db/write/db_counter_metadata_writer.hpp"
#include "zqcformat/pass_one/perf_state_tracker.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace corvane::zqcformat::capture::detail {

/// The perf attributes and metric events of a machine as the counter metadata writer takes them.
struct metric_inputs_t {
    std::map<std::int32_t, analysis::db::write::metric_attribute_t> attributes;
    std::vector<analysis::db::write::metric_event_entry_t> metric_events;
};

/// Event types outside 0 to 2 are the assertion failure "Unexpected metric_event_type_t".
metric_inputs_t make_metric_inputs(const state::perf_state_tracker_t& perf_state);

}
