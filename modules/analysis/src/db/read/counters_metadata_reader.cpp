/*
 * Reads counters.xml back into a counters_metadata_t. The root's children are visited once per
 * kind of element, and each kind has a reader that parses the definition and then walks its "vm"
 * children, which hold the keys and device numbers. All readers add to the one result, and each
 * refuses a repeated entry instead of overwriting the first. A broken rule fails the whole read,
 * so the caller gets no partial result.
 */
#include "analysis/db/read/counters_metadata_reader.hpp"

#include "analysis/db/read/load_metadata_document.hpp"
#include "core/assertion_failure.hpp"
#include "core/xml/attribute_text.hpp"
#include "core/xml/counter_parser.hpp"
#include "core/xml/for_each_child.hpp"
#include "core/xml/spe_parser.hpp"

#include <tinyxml2.h>

#include <string_view>
#include <utility>

namespace corvane::analysis::db::read {
namespace {

// An absent or unparsable attribute leaves value untouched, so it reads as 0 and the caller cannot
// tell it from a written 0.
std::uint32_t unsigned_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    unsigned value = 0;
    element.QueryUnsignedAttribute(name, &value);
    return value;
}

std::uint64_t unsigned64_attribute(const tinyxml2::XMLElement& element, const char* name)
{
    std::uint64_t value = 0;
    element.QueryUnsigned64Attribute(name, &value);
    return value;
}

/// Only the primary machine's counters are written; any other machine is not ours to read.
std::uint64_t primary_vm(const tinyxml2::XMLElement& vm)
{
    // An element without a "vm" attribute reads as 0 and so counts as the primary machine.
    const std::uint64_t uid = unsigned64_attribute(vm, "vm");
    if (uid != 0) {
        CORVANE_FAIL("Unexpected VM field in counters.xml");
    }
    return uid;
}

metric_event_type_t metric_event_type(const tinyxml2::XMLElement& event)
{
    // Matched exactly: the writer only ever writes these words.
    const std::string_view type = xml::attribute_text(event, "type");
    if (type.empty()) {
        return metric_event_type_t::plain;
    }
    if (type == "cycles") {
        return metric_event_type_t::cycles;
    }
    if (type == "return") {
        return metric_event_type_t::return_;
    }
    // An unknown word fails the read, so a new event type has to be added here as well as in the
    // writer.
    CORVANE_FAIL("Unexpected type attribute value in metric defintion");
}

// Reads one metric with its sampling settings and the events it is computed from, keyed by event
// code. It joins the result after its machines are read, so metrics keep the order of the
// document.
void read_metric(const tinyxml2::XMLElement& element, counters_metadata_t& result)
{
    metric_metadata_t metric;
    metric.counter = xml::parse_counter_source(element);
    xml::for_each_child(element, "vm", [&](const tinyxml2::XMLElement& vm) {
        const std::uint64_t uid = primary_vm(vm);
        metric_sampling_t sampling;
        sampling.key = unsigned_attribute(vm, "key");
        sampling.sampling_event_key = unsigned_attribute(vm, "sampling_event_key");
        sampling.sample_period = unsigned64_attribute(vm, "sample_period");
        sampling.strobe_period = unsigned64_attribute(vm, "strobe_period");
        // The empty slot is claimed before the events are read, so a second "vm" element for the
        // same machine fails at once. As uid can only be 0 here, a metric has at most one such
        // element.
        const auto [slot, vm_inserted] = metric.machines.emplace(uid, metric_sampling_t{});
        CORVANE_CHECK(vm_inserted);
        xml::for_each_child(vm, "event", [&](const tinyxml2::XMLElement& event) {
            const std::uint64_t code = unsigned64_attribute(event, "code");
            const metric_event_t value{unsigned_attribute(event, "key"), metric_event_type(event)};
            // An event code may occur once per metric and machine; a repeat fails even if its key
            // and type are the same.
            const bool inserted = sampling.events.emplace(code, value).second;
            CORVANE_CHECK(inserted);
        });
        // The finished settings replace the empty ones put in the slot above.
        slot->second = std::move(sampling);
    });
    result.metrics.push_back(std::move(metric));
}

/// The "vm" children of one counter element. max_device_no is taken as the writer gives it, the
/// highest device number of the counter's stream, whatever the definition's `cores` says: the
/// capture's data may name CPUs at or above the target's core count (a cpu_frequency cpu_id, one
/// "FTRACE 2" channel per CPU, a counter block's core record), pass two keeps those values in the
/// stream, and a database that generation wrote must read back.
template <typename definition_t>
void read_counter_machines(const tinyxml2::XMLElement& element, std::shared_ptr<const definition_t> definition,
                           machine_counters_t<definition_t>& counters)
{
    xml::for_each_child(element, "vm", [&](const tinyxml2::XMLElement& vm) {
        const std::uint32_t key = unsigned_attribute(vm, "key");
        const std::uint64_t uid = primary_vm(vm);
        const std::uint32_t max_device_no = unsigned_attribute(vm, "max_device_no");
        // The pair of key and machine must be new within this map. Two static counters with key 5
        // fail, while a static and an atrace counter may both use 5, as they go into different
        // maps. The definition is shared, so all machines of one element point to the same object.
        if (!counters[key].emplace(uid, machine_counter_t<definition_t>{definition, max_device_no}).second) {
            CORVANE_FAIL("Duplicate counter in counters.xml");
        }
    });
}

void read_static_counter(const tinyxml2::XMLElement& element, counters_metadata_t& result)
{
    auto definition = std::make_shared<const counter_record_t>(xml::parse_counter_source(element));
    read_counter_machines(element, std::move(definition), result.static_counters);
}

void read_annotation_counter(const tinyxml2::XMLElement& element, machine_counters_t<base_counter_t>& counters)
{
    // Annotation counters keep just the basic properties of what the parser returns. The caller
    // picks the map, which is how user-space and kernel counters share this reader without their
    // keys colliding.
    auto definition = std::make_shared<const base_counter_t>(xml::parse_counter(element, false).basic_properties);
    read_counter_machines(element, std::move(definition), counters);
}

void read_atrace_counter(const tinyxml2::XMLElement& element, counters_metadata_t& result)
{
    // The name is the whole definition of an atrace counter; its key and device number come from
    // the "vm" children.
    auto name = std::make_shared<const std::string>(xml::attribute_text(element, "name"));
    read_counter_machines(element, std::move(name), result.atrace_counters);
}

void read_spe(const tinyxml2::XMLElement& element, counters_metadata_t& result)
{
    const auto* description_element = element.FirstChildElement("description");
    // Checked before the parser dereferences it, so an element without a description fails even if
    // it names no machine.
    if (description_element == nullptr) {
        CORVANE_FAIL("Missing SPE description element in counters.xml");
    }
    // Parsed once and shared by every device the element lists.
    auto description =
        std::make_shared<const spe_target_description_t>(xml::parse_spe_description(*description_element).second);
    xml::for_each_child(element, "vm", [&](const tinyxml2::XMLElement& vm) {
        const std::uint64_t uid = primary_vm(vm);
        const std::uint32_t device_no = unsigned_attribute(vm, "device_no");
        // A device number may have one description per machine, across all "spe" elements. Two
        // "vm" children without device_no both read as 0 and so clash.
        if (!result.spe_descriptions[uid].emplace(device_no, description).second) {
            CORVANE_FAIL("Duplicate SPE in counters.xml");
        }
    });
}

}

counters_metadata_t read_counters_metadata(const boost::filesystem::path& db_folder)
{
    counters_metadata_t result;
    tinyxml2::XMLDocument document;
    // With no document loaded the result stays empty, which the caller sees as a capture without
    // counters.
    if (!load_metadata_document(document, db_folder, "counters.xml")) {
        return result;
    }
    const tinyxml2::XMLElement* const root = &metadata_root(document, db_folder, "counters.xml", "counters");
    // One pass per kind: document order is kept within a kind but not between kinds.
    xml::for_each_child(*root, "metric", [&](const tinyxml2::XMLElement& e) { read_metric(e, result); });
    xml::for_each_child(*root, "static_counter", [&](const tinyxml2::XMLElement& e) { read_static_counter(e, result); });
    xml::for_each_child(*root, "userspace_annotation_counter", [&](const tinyxml2::XMLElement& e) {
        read_annotation_counter(e, result.userspace_annotation_counters);
    });
    xml::for_each_child(*root, "kernel_annotation_counter", [&](const tinyxml2::XMLElement& e) {
        read_annotation_counter(e, result.kernel_annotation_counters);
    });
    xml::for_each_child(*root, "atrace_counter", [&](const tinyxml2::XMLElement& e) { read_atrace_counter(e, result); });
    xml::for_each_child(*root, "spe", [&](const tinyxml2::XMLElement& e) { read_spe(e, result); });
    return result;
}

}
