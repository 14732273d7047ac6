/*
 * Writes the XML elements that describe the counters of a capture. Metrics come first, built by
 * joining metric events with their attributes, then the used capture counters, annotation and
 * tracepoint counters, and last the atrace counters. Except for metrics, elements are driven by
 * the keys the event streams report as used, and each also carries the highest device number of
 * its stream. The streams should therefore have received their data before write() runs.
 */
#include "analysis/db/write/db_counter_metadata_writer.hpp"

#include "analysis/db/counters_metadata.hpp"
#include "analysis/db/write/counter_elements_writer.hpp"

#include "core/assertion_failure.hpp"

#include <stdexcept>
#include <utility>

namespace corvane::analysis::db::write {
namespace {

using kind_t = std::size_t;

/// The highest device number of the key's value or activity stream, which must agree when both exist.
std::uint32_t max_device_no_of(const db_counter_event_streams_t& streams, kind_t kind, std::uint32_t key)
{
    const counter_event_stream_consumer_t* c_stream = streams.find_consumer(kind, key);
    const activity_event_stream_t* a_stream = streams.find_activity(kind, key);
    CORVANE_CHECK((c_stream != nullptr) || (a_stream != nullptr));
    // With exactly one stream the first half is true, so the comparison that would dereference the
    // null one is not evaluated.
    CORVANE_CHECK(((c_stream != nullptr) != (a_stream != nullptr)) ||
                  (c_stream->get_max_device_no() == a_stream->get_max_device_no()));
    return c_stream != nullptr ? c_stream->get_max_device_no() : a_stream->get_max_device_no();
}

// Works in two passes: the first groups events by metric key and picks out each metric's sampling
// event, the second writes one element per group. An event listed for several metrics is entered
// under each of them.
void write_metrics(tinyxml2::XMLElement& root, const db_counter_metadata_inputs_t& inputs)
{
    // Ordered, so the file is the same for the same capture.
    std::map<std::uint32_t, std::map<std::uint64_t, std::pair<std::int32_t, metric_event_type_t>>> groups;
    std::map<std::uint32_t, std::pair<std::int32_t, metric_attribute_t>> sampling_events;
    for (const metric_event_entry_t& entry : inputs.metric_events) {
        const auto found = inputs.attributes.find(entry.attribute_key);
        const metric_attribute_t* attribute = found == inputs.attributes.end() ? nullptr : &found->second;
        CORVANE_CHECK(attribute != nullptr);
        // Sampling means a nonzero period that is not a frequency, and it must coincide with the
        // cycles type. A period of 1000 without the frequency flag passes only for cycles; a
        // period of 0 passes only for other types.
        const bool is_sampling = attribute->sample_period != 0 && !attribute->frequency;
        if (is_sampling != (entry.type == metric_event_type_t::cycles)) {
            CORVANE_FAIL("is_sampling == (entry.type == metric_event_type_t::cycle_counter)");
        }
        for (const std::uint32_t metric_key : entry.metric_keys) {
            // An event code may appear once per metric; a second entry with the same code fails
            // the check instead of being silently dropped by emplace.
            const bool inserted = groups[metric_key].emplace(entry.event_code, std::pair{entry.attribute_key, entry.type}).second;
            CORVANE_CHECK(inserted);
            if (is_sampling) {
                // A metric has room for one sampling event, because its element carries a single
                // sample period and strobe period.
                const bool sampling_inserted =
                    sampling_events.emplace(metric_key, std::pair{entry.attribute_key, *attribute}).second;
                if (!sampling_inserted) {
                    CORVANE_FAIL("inserted");
                }
            }
        }
    }
    for (const auto& [key, events] : groups) {
        const auto* series = inputs.counters.find(key);
        CORVANE_CHECK(series != nullptr);
        if (!series->record.common.metric) {
            CORVANE_FAIL("series->get_counter().common.metric");
        }
        const auto sampling = sampling_events.find(key);
        // A group made up only of events that do not sample ends here with an exception, since the
        // periods below come from the sampling event.
        if (sampling == sampling_events.end()) {
            throw std::out_of_range("unordered_map::at");
        }
        metric_sampling_t machine;
        machine.key = key;
        // Attribute keys are signed in the maps and unsigned in the element, so a key of -1 would
        // be written as 4294967295.
        machine.sampling_event_key = static_cast<std::uint32_t>(sampling->second.first);
        machine.sample_period = sampling->second.second.sample_period;
        machine.strobe_period = sampling->second.second.config2;
        for (const auto& [code, event] : events) {
            machine.events.emplace(code,
                                   metric_event_t{static_cast<std::uint32_t>(event.first), event.second});
        }
        write_metric_element(root, series->record, machine);
    }
}

}

void db_counter_metadata_writer_t::write(tinyxml2::XMLElement& root, const db_counter_metadata_inputs_t& inputs)
{
    using streams_t = db_counter_event_streams_t;
    const streams_t& streams = inputs.streams;
    write_metrics(root, inputs);
    for (const std::uint32_t key : streams.used_keys(streams_t::capture_kind)) {
        const auto* series = inputs.counters.find(key);
        // A used capture key must still be described by the mapper, which supplies the record for
        // its element.
        CORVANE_CHECK(series != nullptr);
        write_static_counter_element(root, series->record, key, max_device_no_of(streams, streams_t::capture_kind, key));
    }
    const auto& dynamic_counter_definitions = streams.dynamic_counter_definitions();
    for (const kind_t kind : {streams_t::annotation_kind, streams_t::tracepoint_kind}) {
        for (const std::uint32_t key : streams.used_keys(kind)) {
            // Looked up with the kind as well as the key, the same pair that find_definition uses
            // in the streams class.
            const auto it = dynamic_counter_definitions.find({key, static_cast<std::uint32_t>(kind)});
            CORVANE_CHECK(it != dynamic_counter_definitions.end());
            const std::uint32_t max_device_no = max_device_no_of(streams, kind, key);
            if (kind == streams_t::annotation_kind) {
                write_userspace_annotation_counter_element(root, it->second, key, max_device_no);
            }
            else {
                write_kernel_annotation_counter_element(root, it->second, key, max_device_no);
            }
        }
    }
    for (const std::uint32_t key : streams.used_keys(streams_t::atrace_kind)) {
        const std::uint32_t max_device_no = max_device_no_of(streams, streams_t::atrace_kind, key);
        const auto name = inputs.atrace_names.find(key);
        const std::string empty;
        // A name is optional here, unlike the definitions above: a key without one is written with
        // empty text of length 0.
        const std::string& text = name == inputs.atrace_names.end() ? empty : name->second;
        write_atrace_counter_element(root, text.data(), text.size(), key, max_device_no);
    }
}

}
