#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// One counter element of a capture's descriptions, attribute by attribute: in captured.xml (with
/// its key) a counter the daemon was configured with, in events.xml (without one) the target's
/// description of a counter. Attributes left unset are not written, so the readers' defaults hold
/// (class delta, proc maybe, the category's per_cpu).
struct counter_xml_t {
    std::optional<std::uint32_t> key;
    std::string counter;
    std::string title;
    std::string name;
    /// "delta", "incident", "absolute", "activity" or "constant".
    std::string counter_class;
    std::optional<std::uint64_t> event;
    std::optional<bool> per_cpu;
    std::optional<std::uint32_t> cores;
    /// "yes", "maybe" or "no".
    std::string proc;
    /// "cpu", "display", "gpu", "system-wide" or "video".
    std::string devtype_basic;
    std::string devtype_name;
    /// Names with their colours, written as activityN and activity_colorN from 1.
    std::vector<std::pair<std::string, std::uint32_t>> activities;
    bool metric = false;
    /// Further attributes as they stand, each with its leading space.
    std::string extra;

    /// The attributes, each with its leading space.
    std::string attributes() const;
    /// A "counter" element, as captured.xml lists them.
    std::string text() const;
};

/// A category of events.xml with its counters.
/// Its counters are written as "event" elements.
struct event_category_xml_t {
    std::string name;
    bool per_cpu = false;
    std::vector<counter_xml_t> events;

    std::string text() const;
};

/// The "counters" element of captured.xml holding the configured counters.
std::string configured_counters_xml(const std::vector<counter_xml_t>& counters);

/// The body of events.xml: the categories in order.
std::string event_categories_xml(const std::vector<event_category_xml_t>& categories);

}
