/*
 * Renders counters and event categories as XML, sharing one attribute writer between the counter
 * and event elements. Fields left unset or empty produce no attribute, so a description contains
 * just what was filled in. The free functions join the rendered elements into larger fragments.
 */
#include "test_support/capture/counter_description_builders.hpp"

#include "test_support/capture/capture_xml_builders.hpp"

#include <cstdio>

namespace corvane::test {

namespace {

void attribute(std::string& xml, const std::string& name, const std::string& value)
{
    xml += " " + name + "=\"" + xml_escaped(value) + "\"";
}

// An empty value counts as unset, so this cannot produce an attribute with an empty value.
void attribute_if(std::string& xml, const char* name, const std::string& value)
{
    if (!value.empty()) {
        attribute(xml, name, value);
    }
}

// The longest result is 0x, 16 digits and the terminator, 19 characters, so 24 is enough. The cast
// matches the type that the format expects.
std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}

std::string counter_xml_t::attributes() const
{
    std::string xml;
    // Testing the optional rather than its value means that a key of 0 is still written.
    if (key) {
        attribute(xml, "key", std::to_string(*key));
    }
    attribute_if(xml, "counter", counter);
    attribute_if(xml, "title", title);
    attribute_if(xml, "name", name);
    attribute_if(xml, "class", counter_class);
    if (event) {
        attribute(xml, "event", hex(*event));
    }
    // Three outcomes: yes, no, or no attribute when unset. The category's own per_cpu further down
    // has just yes or nothing.
    if (per_cpu) {
        attribute(xml, "per_cpu", *per_cpu ? "yes" : "no");
    }
    if (cores) {
        attribute(xml, "cores", std::to_string(*cores));
    }
    attribute_if(xml, "proc", proc);
    attribute_if(xml, "devtype_basic", devtype_basic);
    attribute_if(xml, "devtype_name", devtype_name);
    // Names count from 1: a first activity Idle with colour 0xFF808080 gives activity1="Idle" and
    // activity_color1="0xff808080".
    for (std::size_t i = 0; i < activities.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        attribute(xml, "activity" + n, activities[i].first);
        attribute(xml, "activity_color" + n, hex(activities[i].second));
    }
    if (metric) {
        attribute(xml, "metric", "yes");
    }
    // The extra text is added without escaping or a separator, so it must bring its own leading
    // space.
    return xml + extra;
}

std::string counter_xml_t::text() const
{
    return "<counter" + attributes() + "/>";
}

std::string event_category_xml_t::text() const
{
    std::string xml = "<category";
    attribute(xml, "name", name);
    if (per_cpu) {
        attribute(xml, "per_cpu", "yes");
    }
    xml += ">\n";
    for (const auto& event : events) {
        xml += "  <event" + event.attributes() + "/>\n";
    }
    return xml + "</category>\n";
}

// No XML declaration is written, so the result can be nested inside another element.
std::string configured_counters_xml(const std::vector<counter_xml_t>& counters)
{
    std::string xml = "<counters>\n";
    for (const auto& counter : counters) {
        xml += "  " + counter.text() + "\n";
    }
    return xml + "</counters>\n";
}

std::string event_categories_xml(const std::vector<event_category_xml_t>& categories)
{
    std::string xml;
    for (const auto& category : categories) {
        xml += category.text();
    }
    return xml;
}

}
