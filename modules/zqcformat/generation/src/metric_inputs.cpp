/*
 * Turns the perf attributes and metric events tracked in pass one into the plain inputs that the
 * counter metadata is written from.
 */
#include "zqcformat/generation/metric_inputs.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/perf/types.hpp"

namespace corvane::zqcformat::capture::detail {

metric_inputs_t make_metric_inputs(const state::perf_state_tracker_t& perf_state)
{
    metric_inputs_t inputs;
    for (const auto& [key, attribute] : perf_state.attributes.attributes_by_key) {
        inputs.attributes[key] = {attribute.sample_period, attribute.has_flag(ds::perf::perf_attrib_flags_t::freq),
                                  attribute.config2};
    }
    for (const auto& [event_key, entry] : perf_state.metric_event_keys) {
        // Checked before the cast to the enum: type 2 goes through, type 3 ends in the failure.
        if (entry.type > 2) {
            CORVANE_FAIL("Unexpected metric_event_type_t");
        }
        // The set drops repeated metric keys and sorts them.
        inputs.metric_events.push_back({event_key, entry.event_code, static_cast<analysis::db::metric_event_type_t>(entry.type),
                                        std::set<std::uint32_t>(entry.metric_keys.begin(), entry.metric_keys.end())});
    }
    return inputs;
}

}
