/*
 * Turns an SPE target description into an XML element whose children are its addresses, counters,
 * data sources and events, in that order. Each group is sorted by map key first, so the output
 * does not depend on how the maps iterate. Enum values become fixed words, and a value outside its
 * enum fails instead of being written. Empty texts and absent bits are left out, so a reader sees
 * a missing attribute and not a blank one.
 */
#include "db/write/spe_description_writer.hpp"

#include "core/assertion_failure.hpp"
#include "db/write/printf_attribute.hpp"

#include <tinyxml2.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

void set_text(tinyxml2::XMLElement& element, const char* name, const std::string& text)
{
    // Testing here lets callers pass optional texts as they are.
    if (!text.empty()) {
        element.SetAttribute(name, text.c_str());
    }
}

/// The map's values in ascending key order: the maps keep no order, the file does.
template <typename map_t>
std::vector<const typename map_t::mapped_type*> sorted_values(const map_t& map)
{
    // Values are held by pointer to spare copying them, so the map must outlive the result and
    // stay unchanged meanwhile. Keys in a map are unique, so the sort needs no rule for ties.
    std::vector<std::pair<typename map_t::key_type, const typename map_t::mapped_type*>> entries;
    entries.reserve(map.size());
    for (const auto& [key, value] : map) {
        entries.emplace_back(key, &value);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const typename map_t::mapped_type*> values;
    values.reserve(entries.size());
    for (const auto& entry : entries) {
        values.push_back(entry.second);
    }
    return values;
}

const char* address_type_word(spe_address_packet_description_t::type_t type)
{
    using type_t = spe_address_packet_description_t::type_t;
    // Without a default case, the compiler can warn when an enumerator is added but has no word
    // here. A value that matches no case reaches the failure below.
    switch (type) {
        case type_t::raw: return "raw";
        case type_t::instruction: return "instruction";
        case type_t::physical: return "physical";
        // The enumerator needs its underscore because virtual is a keyword; the file gets the
        // plain word.
        case type_t::virtual_: return "virtual";
    }
    CORVANE_FAIL("Invalid spe_address_packet_description_t::type_t ");
}

const char* counter_type_word(spe_counter_packet_description_t::type_t type)
{
    using type_t = spe_counter_packet_description_t::type_t;
    switch (type) {
        case type_t::absolute: return "absolute";
        case type_t::latency: return "latency";
    }
    CORVANE_FAIL("Invalid spe_counter_packet_description_t::type_t");
}

const char* show_by_default_word(spe_event_packet_description_t::show_by_default_t value)
{
    using show_t = spe_event_packet_description_t::show_by_default_t;
    switch (value) {
        case show_t::ratio: return "ratio";
        case show_t::clear: return "clear";
        case show_t::set: return "set";
    }
    CORVANE_FAIL("Invalid spe_event_packet_description_t::show_by_default_t");
}

const char* set_mode_word(spe_event_packet_description_t::set_mode_t value)
{
    using mode_t = spe_event_packet_description_t::set_mode_t;
    switch (value) {
        case mode_t::negative: return "negative";
        case mode_t::positive: return "positive";
        case mode_t::neutral: return "neutral";
    }
    CORVANE_FAIL("Invalid spe_event_packet_description_t::set_mode_t");
}

const char* op_class_word(spe_valid_op_type_t::op_clazz_t value)
{
    using clazz_t = spe_valid_op_type_t::op_clazz_t;
    switch (value) {
        case clazz_t::other: return "other";
        case clazz_t::branch: return "branch";
        // The words are the file's own spelling, here with a hyphen, and do not follow from the
        // enumerator names. Renaming an enumerator must leave them as they are.
        case clazz_t::load_store: return "load-store";
    }
    CORVANE_FAIL("Invalid spe_valid_op_type_t::op_clazz_t");
}

/// A bit number of the events packet, left out when absent.
void set_bit(tinyxml2::XMLElement& element, const char* name, std::uint8_t bit)
{
    // Tested ahead of the range check, so the absent marker is skipped and not taken for an
    // invalid bit.
    if (bit == spe_event_packet_description_t::absent_bit) {
        return;
    }
    // Bits are numbered from 0 to 63, so 63 is written and 64 fails.
    if (bit >= 64) {
        CORVANE_FAIL("Invalid spe_event_packet_description_t::bit_t");
    }
    set_printf_attribute(element, name, "%u", static_cast<unsigned>(bit));
}

void write_event(tinyxml2::XMLElement& parent, const spe_event_packet_description_t& event)
{
    auto* element = parent.InsertNewChildElement("event");
    // The three bits are independent: each is left out on its own when absent.
    set_bit(*element, "bit", event.bit);
    set_bit(*element, "filter-bit", event.filter_bit);
    set_bit(*element, "condition-bit", event.condition_bit);
    // These two attributes are written for each event, unlike the optional ones around them.
    element->SetAttribute("show-by-default", show_by_default_word(event.show_by_default));
    element->SetAttribute("set-mode", set_mode_word(event.set_mode));
    // Written when true and left out otherwise, so a missing attribute stands for false.
    if (event.condition_inverted) {
        element->SetAttribute("condition-inverted", "true");
    }
    set_text(*element, "name", event.name);
    set_text(*element, "description", event.description);
    set_text(*element, "ratio-label", event.ratio_label);
    set_text(*element, "clear-label", event.clear_label);
    set_text(*element, "set-label", event.set_label);

    // Copied into a vector because the description is const and has to be sorted. Ordering by
    // packed() keeps the output independent of the container's own order.
    std::vector<spe_valid_op_type_t> op_types(event.valid_op_types.begin(), event.valid_op_types.end());
    std::sort(op_types.begin(), op_types.end(), [](const auto& a, const auto& b) { return a.packed() < b.packed(); });
    for (const auto& op_type : op_types) {
        auto* child = element->InsertNewChildElement("valid-op-type");
        child->SetAttribute("class", op_class_word(op_type.op_clazz));
        // Padded to at least two hex digits, so a sub-class of 5 is written as 0x05.
        set_printf_attribute(*child, "sub-class", "0x%02x", static_cast<unsigned>(op_type.subclass));
        set_printf_attribute(*child, "sub-class-mask", "0x%02x", static_cast<unsigned>(op_type.subclass_mask));
    }
}

}

void write_spe_description(tinyxml2::XMLElement& spe, const spe_target_description_t& description)
{
    auto* element = spe.InsertNewChildElement("description");
    // The database keeps no separate id: the name identifies the description.
    set_text(*element, "id", description.name);
    set_text(*element, "name", description.name);

    // The loop keeps the returned vector alive until it ends, and the pointers in it aim into
    // description itself. The order comes from the map's key, while the index attribute comes from
    // the value.
    for (const auto* address : sorted_values(description.addresses)) {
        auto* child = element->InsertNewChildElement("address");
        set_printf_attribute(*child, "index", "%u", static_cast<unsigned>(address->index));
        set_text(*child, "name", address->name);
        set_text(*child, "description", address->description);
        child->SetAttribute("type", address_type_word(address->type));
    }
    // Counters also have a unit, which is left out when empty like the other texts.
    for (const auto* counter : sorted_values(description.counters)) {
        auto* child = element->InsertNewChildElement("counter");
        set_printf_attribute(*child, "index", "%u", static_cast<unsigned>(counter->index));
        set_text(*child, "name", counter->name);
        set_text(*child, "description", counter->description);
        set_text(*child, "unit", counter->unit);
        child->SetAttribute("type", counter_type_word(counter->type));
    }
    // Data sources have no type word, so an index and two optional texts are all that is written.
    for (const auto* source : sorted_values(description.data_sources)) {
        auto* child = element->InsertNewChildElement("data-source");
        set_printf_attribute(*child, "index", "%u", static_cast<unsigned>(source->index));
        set_text(*child, "name", source->name);
        set_text(*child, "description", source->description);
    }
    // Sorted by map key, which need not match the bit attribute that write_event takes from the
    // value.
    for (const auto* event : sorted_values(description.events)) {
        write_event(*element, *event);
    }
}

}
