/*
 * Turns counter definitions into XML attributes of an element the caller has already created.
 * write_counter_display_attributes covers the properties of a base_counter_t, and
 * write_counter_source_attributes calls it first and then adds where the values come from and how
 * the counter is set up. Enumerations are mapped to fixed words, while empty texts, most false
 * flags and several default numbers are left out. A default that is left out here therefore has to
 * agree with the one its reader assumes.
 */
#include "analysis/db/write/counter_attributes_writer.hpp"

#include "core/assertion_failure.hpp"
#include "db/write/printf_attribute.hpp"

#include <tinyxml2.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace corvane::analysis::db::write {
namespace {

void set_text(tinyxml2::XMLElement& element, const char* name, const std::string& text)
{
    // An empty text and a missing attribute are thus the same thing in the file.
    if (!text.empty()) {
        element.SetAttribute(name, text.c_str());
    }
}

void set_flag(tinyxml2::XMLElement& element, const char* name, bool value)
{
    // Only true is stored, so this suits flags whose absence means false; is_available_live is
    // written without it for that reason.
    if (value) {
        element.SetAttribute(name, "true");
    }
}

const char* device_type_word(basic_device_type_t value)
{
    // The switch has no default label, so compilers can warn about a new enumerator without a
    // word, and a value outside the enumeration ends in CORVANE_FAIL. The same holds for the other
    // word functions below.
    switch (value) {
        case basic_device_type_t::cpu: return "cpu";
        case basic_device_type_t::display: return "display";
        case basic_device_type_t::gpu: return "gpu";
        case basic_device_type_t::system_wide: return "system-wide";
        case basic_device_type_t::video: return "video";
    }
    CORVANE_FAIL("Invalid basic_device_type_t");
}

const char* class_word(counter_class_t value)
{
    switch (value) {
        case counter_class_t::delta: return "delta";
        case counter_class_t::incident: return "incident";
        case counter_class_t::absolute: return "absolute";
        case counter_class_t::activity: return "activity";
        case counter_class_t::constant: return "constant";
    }
    CORVANE_FAIL("Invalid counter_class_t");
}

const char* display_word(counter_display_t value)
{
    switch (value) {
        case counter_display_t::accumulate: return "accumulate";
        case counter_display_t::hertz: return "hertz";
        case counter_display_t::average: return "average";
        case counter_display_t::maximum: return "maximum";
        case counter_display_t::minimum: return "minimum";
    }
    CORVANE_FAIL("Invalid counter_display_t");
}

const char* rendering_word(graph_rendering_type_t value)
{
    switch (value) {
        case graph_rendering_type_t::filled: return "filled";
        case graph_rendering_type_t::line: return "line";
        case graph_rendering_type_t::bar: return "bar";
        case graph_rendering_type_t::heatmap: return "heatmap";
    }
    CORVANE_FAIL("Invalid graph_rendering_type_t");
}

const char* composition_word(series_composition_t value)
{
    switch (value) {
        case series_composition_t::stacked: return "stacked";
        case series_composition_t::overlay: return "overlay";
        case series_composition_t::log10: return "log10";
    }
    CORVANE_FAIL("Invalid series_composition_t");
}

const char* proc_word(is_process_counter_t value)
{
    // There are three states, so set_flag would not do, and "no" is written out as well.
    switch (value) {
        case is_process_counter_t::no: return "no";
        case is_process_counter_t::maybe: return "maybe";
        case is_process_counter_t::yes: return "yes";
    }
    CORVANE_FAIL("Invalid is_process_counter_t");
}

const char* mode_word(counter_mode_t value)
{
    switch (value) {
        case counter_mode_t::per_core: return "per-core";
        case counter_mode_t::system_wide: return "system-wide";
    }
    CORVANE_FAIL("Invalid counter_mode_t");
}

/// Null for none: the attribute is left out.
const char* energy_word(energy_counter_type_t value)
{
    switch (value) {
        case energy_counter_type_t::none: return nullptr;
        case energy_counter_type_t::current: return "current";
        case energy_counter_type_t::energy: return "energy";
        case energy_counter_type_t::power: return "power";
        case energy_counter_type_t::voltage: return "voltage";
    }
    CORVANE_FAIL("Invalid energy_counter_type_t");
}

}

void write_counter_display_attributes(tinyxml2::XMLElement& element, const base_counter_t& counter)
{
    set_text(element, "title", counter.title);
    set_text(element, "name", counter.name);
    set_text(element, "description", counter.description);
    set_text(element, "units", counter.units);
    element.SetAttribute("devtype_basic", device_type_word(counter.device_type.basic_device_type));
    set_text(element, "devtype_name", counter.device_type.name);
    // A factor of exactly 1.0 is left out. Seventeen significant digits are enough to read back
    // the same double: 0.1 is written as 0.10000000000000001.
    if (counter.multiplier != 1.0) {
        set_printf_attribute(element, "multiplier", "%.17g", counter.multiplier);
    }
    element.SetAttribute("class", class_word(counter.counter_class));
    element.SetAttribute("display", display_word(counter.counter_display));
    element.SetAttribute("rendering_type", rendering_word(counter.graph_rendering_type));
    element.SetAttribute("series_composition", composition_word(counter.series_composition));
    // Colour 0 gives no attribute. Others are padded to eight digits, so 0xff0000 becomes
    // 0x00ff0000.
    if (counter.colour != 0) {
        set_printf_attribute(element, "color", "0x%08x", static_cast<unsigned>(counter.colour));
    }
    element.SetAttribute("proc", proc_word(counter.is_process_counter));
    // A core count of 0 is left out rather than written as a number.
    if (counter.core_count != 0) {
        set_printf_attribute(element, "cores", "%u", static_cast<unsigned>(counter.core_count));
    }
    set_flag(element, "average_cores", counter.average_cores);
    set_flag(element, "average_selection", counter.average_selection);
    set_flag(element, "percentage", counter.percentage);
    for (std::size_t i = 0; i < counter.activities.size(); ++i) {
        const auto& activity = counter.activities[i];
        // Large enough for the longer name: activity_color has 14 characters, a 64-bit number at
        // most 20, and the terminator makes 35.
        char name[48];
        if (!activity.name.empty()) {
            // Attribute numbers start at 1: the entry at index 0 becomes activity1 and
            // activity_color1. An entry without a name but with a colour gets only the second.
            std::snprintf(name, sizeof name, "activity%zu", i + 1);
            element.SetAttribute(name, activity.name.c_str());
        }
        // A named activity's colour is written even when 0: the reader ends the activity list at
        // the first activity without a colour, which would lose it and every one after it.
        if (activity.colour != 0 || !activity.name.empty()) {
            std::snprintf(name, sizeof name, "activity_color%zu", i + 1);
            set_printf_attribute(element, name, "0x%08x", static_cast<unsigned>(activity.colour));
        }
    }
}

// Metrics and static counters, which have a full counter_record_t, come through here; annotation
// counters use the display half alone.
void write_counter_source_attributes(tinyxml2::XMLElement& element, const counter_record_t& counter)
{
    const auto& common = counter.common;
    write_counter_display_attributes(element, common.basic_properties);
    set_text(element, "counter", common.counter_name);
    set_text(element, "regex", common.ftrace_regex);
    set_text(element, "tracepoint", common.ftrace_tracepoint_name);
    set_text(element, "arg", common.ftrace_tracepoint_field);
    // Tests whether a code is present, not its value, so an event code of 0 is still written.
    if (common.event_code) {
        set_printf_attribute(element, "event", "%llu", static_cast<unsigned long long>(*common.event_code));
    }
    element.SetAttribute("mode", mode_word(common.mode));
    set_flag(element, "derived", common.derived);
    set_text(element, "device_instance", counter.device_instance);
    // The null for none is caught here, before it could reach SetAttribute as a text.
    if (const char* energy = energy_word(counter.energy_type)) {
        element.SetAttribute("energy_type", energy);
    }
    // As with the event code, a cluster of 0 is written when present, whereas the count below
    // treats 0 as nothing to record.
    if (counter.cluster) {
        set_printf_attribute(element, "cluster", "%u", static_cast<unsigned>(*counter.cluster));
    }
    if (counter.count != 0) {
        set_printf_attribute(element, "count", "%u", static_cast<unsigned>(counter.count));
    }
    set_flag(element, "alignment", counter.alignment);
    set_flag(element, "selected", counter.selected);
    set_flag(element, "from_ftrace", counter.from_ftrace);
    set_flag(element, "hide_by_default", counter.hide_by_default);
    set_flag(element, "dynamic", counter.dynamic);
    // Written either way: its reader's default is true, so a left-out false would come back true.
    element.SetAttribute("is_available_live", counter.is_available_live ? "true" : "false");
    set_flag(element, "high_resolution", counter.high_resolution);
}

}
