/*
 * Appends one child per counter to a counters element, as a metric, static, userspace annotation,
 * kernel annotation or atrace counter. Each is built the same way: the element is inserted, its
 * descriptive attributes are set, and add_primary_vm adds a vm child that holds the key and the
 * other values passed in beside the definition. Metrics and static counters carry source
 * attributes, annotation counters just the display ones, and atrace counters no more than a name.
 */
#include "analysis/db/write/counter_elements_writer.hpp"

#include "analysis/db/write/counter_attributes_writer.hpp"
#include "core/assertion_failure.hpp"
#include "core/xml/set_attribute.hpp"
#include "db/write/printf_attribute.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

/// Null for a plain event: the attribute is left out.
const char* event_type_word(metric_event_type_t type)
{
    switch (type) {
        case metric_event_type_t::plain: return nullptr;
        case metric_event_type_t::cycles: return "cycles";
        case metric_event_type_t::return_: return "return";
    }
    CORVANE_FAIL("Unexpected metric_event_type_t");
}

/// Metric and static counter keys are written with "%d", the other kinds' with "%u".
enum class key_format_t { signed_decimal, unsigned_decimal };

/// The "vm" child of the primary machine with its key.
tinyxml2::XMLElement& add_primary_vm(tinyxml2::XMLElement& parent, key_format_t key_format, std::uint32_t key)
{
    auto* vm = parent.InsertNewChildElement("vm");
    set_printf_attribute(*vm, "vm", "%llu", 0ULL);
    // The two formats differ from 2147483648 upwards: key 4294967295 is written as -1 when signed
    // and as itself when unsigned, so a reader has to parse each kind in the matching form.
    if (key_format == key_format_t::signed_decimal) {
        set_printf_attribute(*vm, "key", "%d", static_cast<int>(key));
    }
    else {
        set_printf_attribute(*vm, "key", "%u", static_cast<unsigned>(key));
    }
    return *vm;
}

// Shared by the userspace and kernel forms, which differ only in element_name. It takes a
// base_counter_t, which has no source attributes to write.
void write_annotation_counter_element(tinyxml2::XMLElement& counters, const char* element_name,
                                      const base_counter_t& definition, std::uint32_t key, std::uint32_t max_device_no)
{
    auto* element = counters.InsertNewChildElement(element_name);
    write_counter_display_attributes(*element, definition);
    auto& vm = add_primary_vm(*element, key_format_t::unsigned_decimal, key);
    set_printf_attribute(vm, "max_device_no", "%u", static_cast<unsigned>(max_device_no));
}

}

// The vm child of a metric holds the sampling settings and one event child per entry of
// sampling.events; without events it stays childless.
void write_metric_element(tinyxml2::XMLElement& counters, const counter_record_t& definition,
                          const metric_sampling_t& sampling)
{
    auto* element = counters.InsertNewChildElement("metric");
    write_counter_source_attributes(*element, definition);
    auto& vm = add_primary_vm(*element, key_format_t::signed_decimal, sampling.key);
    set_printf_attribute(vm, "sampling_event_key", "%d", static_cast<int>(sampling.sampling_event_key));
    set_printf_attribute(vm, "sample_period", "%llu", static_cast<unsigned long long>(sampling.sample_period));
    set_printf_attribute(vm, "strobe_period", "%llu", static_cast<unsigned long long>(sampling.strobe_period));

    // The events are held by code in no order; the file lists them sorted so that it is the same
    // for the same content.
    std::vector<std::pair<std::uint64_t, metric_event_t>> events(sampling.events.begin(), sampling.events.end());
    // Sorts the copied pairs by code alone and leaves sampling.events untouched: codes 17, 8 and 9
    // are listed as 8, 9, 17.
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [code, event] : events) {
        auto* child = vm.InsertNewChildElement("event");
        set_printf_attribute(*child, "code", "%llu", static_cast<unsigned long long>(code));
        set_printf_attribute(*child, "key", "%d", static_cast<int>(event.key));
        // A plain event gets no type attribute, so a reader has to take a missing one as plain.
        if (const char* type = event_type_word(event.type)) {
            child->SetAttribute("type", type);
        }
    }
}

// Has the same source attributes and signed key format as a metric, but its vm child carries
// max_device_no in place of sampling settings and events.
void write_static_counter_element(tinyxml2::XMLElement& counters, const counter_record_t& definition, std::uint32_t key,
                                  std::uint32_t max_device_no)
{
    auto* element = counters.InsertNewChildElement("static_counter");
    write_counter_source_attributes(*element, definition);
    auto& vm = add_primary_vm(*element, key_format_t::signed_decimal, key);
    set_printf_attribute(vm, "max_device_no", "%u", static_cast<unsigned>(max_device_no));
}

void write_userspace_annotation_counter_element(tinyxml2::XMLElement& counters, const base_counter_t& definition,
                                                std::uint32_t key, std::uint32_t max_device_no)
{
    write_annotation_counter_element(counters, "userspace_annotation_counter", definition, key, max_device_no);
}

void write_kernel_annotation_counter_element(tinyxml2::XMLElement& counters, const base_counter_t& definition,
                                             std::uint32_t key, std::uint32_t max_device_no)
{
    write_annotation_counter_element(counters, "kernel_annotation_counter", definition, key, max_device_no);
}

void write_atrace_counter_element(tinyxml2::XMLElement& counters, const char* name, std::size_t name_length,
                                  std::uint32_t key, std::uint32_t max_device_no)
{
    auto* element = counters.InsertNewChildElement("atrace_counter");
    // The name comes as pointer and length, so it goes through xml::set_attribute rather than
    // SetAttribute, which expects a terminated string.
    xml::set_attribute(*element, "name", name, name_length);
    auto& vm = add_primary_vm(*element, key_format_t::unsigned_decimal, key);
    set_printf_attribute(vm, "max_device_no", "%u", static_cast<unsigned>(max_device_no));
}

}
