/*
 * Indexes the stock events so that a recorded counter can be found either by its counter name or
 * by a counter set and event code. The constructor fills both indexes and throws on ambiguous
 * input; afterwards the find methods only read. Events without a counter name are kept in one list
 * for all categories, each category gets one table from code to list index, and each counter set
 * name points to the table of its category. A set lookup thus goes from set name to table, then to
 * entry, then to event.
 */
#include "core/xml/stock_counter_map.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/xml/counter_description_printer.hpp"

#include <sstream>

namespace corvane::xml {
namespace {

[[noreturn]] void fail(const std::string& message)
{
    throw codec_exception_t(codec_error_t::invalid_events_xml, message);
}

// Used for the duplicate message, where an event without an option is shown with a delta of 0.
std::uint64_t delta_of(const std::optional<stock_counter_map_t::option_ref_t>& option)
{
    return option ? option->event_delta : 0;
}

}

stock_counter_map_t::stock_counter_map_t(const events_xml_t& events)
{
    for (const auto& category : events.categories) {
        // One table per category, so the same event code may occur in two categories without a
        // clash.
        event_code_table_t table;
        for (const auto& event : category.events) {
            if (!event.common.counter_name.empty()) {
                add_named_counter(category, event);
                continue;
            }
            // Such an event could be reached neither by name nor through a set.
            if (category.counter_sets.empty()) {
                fail("Category '" + category.name +
                     "' contains an event that is neither globally accessible, nor part of a counter set");
            }
            // The event must be in the list before its codes are added, because add_event_code
            // prints it by index if a code clashes. The index runs over the whole list and does
            // not restart for each category.
            counter_set_events.push_back({event.common, category.device_instance});
            add_event_codes(category.name, counter_set_events, table, counter_set_events.size() - 1, event);
        }
        // With only named counters there is nothing to look up by code, so the category's sets are
        // not registered and a search for them finds nothing.
        if (table.empty()) {
            continue;
        }
        event_code_tables.push_back(std::move(table));
        const std::uint64_t table_index = event_code_tables.size() - 1;
        // A single set needs no title to tell it apart: an empty one is stored, even if the set
        // has a title.
        if (category.counter_sets.size() == 1) {
            add_counter_set_instance(category.counter_sets.front().name, {}, table_index);
            continue;
        }
        // With several sets, an event with one code is offered by each of them, and only the title
        // tells the results apart.
        for (const auto& set : category.counter_sets) {
            if (set.title.empty()) {
                fail("Category '" + category.name +
                     "' contains multiple counter_set elements, some without title attributes");
            }
        }
        for (const auto& set : category.counter_sets) {
            // All sets of the category share the one table and differ in name and title.
            add_counter_set_instance(set.name, set.title, table_index);
        }
    }
}

// An unknown set and an unknown code within a known set both give an empty result. The checks
// guard the stored indexes, which only the constructor writes.
std::optional<stock_counter_map_t::counter_set_match_t> stock_counter_map_t::find_counter_set_event(
    std::string_view counter_set, std::uint64_t event_code) const
{
    const auto instance = counter_set_instances.find(counter_set);
    if (instance == counter_set_instances.end()) {
        return std::nullopt;
    }
    CORVANE_CHECK(instance->second.table_index < event_code_tables.size());
    const auto& table = event_code_tables[instance->second.table_index];
    const auto entry = table.find(event_code);
    if (entry == table.end()) {
        return std::nullopt;
    }
    CORVANE_CHECK(entry->second.index < counter_set_events.size());
    return counter_set_match_t{counter_set_events[entry->second.index], instance->second.title, entry->second.option};
}

// The pointer leads into this object's own map, so it must not be used after the map is gone. Null
// means there is no such counter.
const stock_counter_t* stock_counter_map_t::find_named_counter(std::string_view counter_name) const
{
    const auto it = counters_by_name.find(counter_name);
    return it == counters_by_name.end() ? nullptr : &it->second;
}

void stock_counter_map_t::add_named_counter(const events_xml_t::category_t& category, const event_description_t& event)
{
    CORVANE_CHECK(!event.common.counter_name.empty());
    // Counter names are unique over all categories, not just within one.
    if (!counters_by_name.emplace(event.common.counter_name, stock_counter_t{event.common, category.device_instance}).second) {
        fail("Counter with counter='" + event.common.counter_name + "' appears more than once");
    }
}

// Registers each code under which the event can be recorded. With options, each one gives a code
// of base plus delta: base 0x10 with deltas 0x100 and 0x200 gives 0x110 and 0x210, and 0x10 itself
// is not registered unless an option has delta 0.
void stock_counter_map_t::add_event_codes(const std::string& category_name,
                                          const std::vector<stock_counter_t>& counter_set_events,
                                          event_code_table_t& table, std::uint64_t index,
                                          const event_description_t& event)
{
    const auto& event_code = event.common.event_code;
    CORVANE_CHECK(!!event_code);
    if (event.option_set != nullptr && !event.option_set->options.empty()) {
        for (const auto& [delta, option] : event.option_set->options) {
            add_event_code(category_name, counter_set_events, table, *event_code + delta, index,
                           option_ref_t{option.name, delta});
        }
        return;
    }
    add_event_code(category_name, counter_set_events, table, *event_code, index, std::nullopt);
}

void stock_counter_map_t::add_event_code(const std::string& category_name,
                                         const std::vector<stock_counter_t>& counter_set_events,
                                         event_code_table_t& table, std::uint64_t code, std::uint64_t index,
                                         std::optional<option_ref_t> option)
{
    // try_emplace keeps the first entry on a clash, so the message can describe both. An event
    // with code 16 and delta 2 clashes with a plain event of code 18, shown as "+ 2" and "+ 0".
    const auto [it, inserted] = table.try_emplace(code, event_code_entry_t{index, option});
    if (inserted) {
        return;
    }
    CORVANE_CHECK(it->second.index < counter_set_events.size() && index < counter_set_events.size());
    std::ostringstream message;
    message << "The event code " << code << " appears more than once in category '" << category_name
            << "' as events {";
    print_counter_description(message, counter_set_events[it->second.index]);
    message << " + " << delta_of(it->second.option) << "} and {";
    print_counter_description(message, counter_set_events[index]);
    message << " + " << delta_of(option) << "}";
    fail(message.str());
}

// Set names share one map over all categories, so a name used in two of them is rejected.
void stock_counter_map_t::add_counter_set_instance(const std::string& counter_set, std::string title,
                                                   std::uint64_t table_index)
{
    if (!counter_set_instances.emplace(counter_set, counter_set_instance_t{std::move(title), table_index}).second) {
        fail("Failed to insert counter set instance as '" + counter_set + "' already exists");
    }
}

}
