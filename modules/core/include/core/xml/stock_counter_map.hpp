#pragma once

#include "core/xml/counter_description.hpp"
#include "core/xml/events_xml.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::xml {

/// The index over the events of events.xml that completes the capture's recorded counters:
/// named counters by name, counter-set events by counter set and event code.
struct stock_counter_map_t {
    /// The option an event code comes from.
    struct option_ref_t {
        std::string name;
        std::uint64_t event_delta = 0;

        friend bool operator==(const option_ref_t&, const option_ref_t&) = default;
    };

    struct event_code_entry_t {
        /// Position in counter_set_events.
        std::uint64_t index = 0;
        std::optional<option_ref_t> option;
    };

    using event_code_table_t = std::map<std::uint64_t, event_code_entry_t>;

    struct counter_set_instance_t {
        /// The counter set's title when its category has several sets, else empty.
        std::string title;
        /// Position in event_code_tables.
        std::uint64_t table_index = 0;
    };

    /// The found stock counter of a counter-set lookup, with what the merge needs of it.
    struct counter_set_match_t {
        const stock_counter_t& counter;
        const std::string& title;
        const std::optional<option_ref_t>& option;
    };

    std::vector<stock_counter_t> counter_set_events;
    /// One per category with counter-set events, in category order.
    std::vector<event_code_table_t> event_code_tables;
    std::map<std::string, stock_counter_t, std::less<>> counters_by_name;
    std::map<std::string, counter_set_instance_t, std::less<>> counter_set_instances;

    stock_counter_map_t() = default;

    /// Indexes every event of the model. Throws codec_exception_t (invalid events.xml) for
    /// names or codes that occur twice and for counter-set events no counter set can reach.
    explicit stock_counter_map_t(const events_xml_t& events);

    bool empty() const noexcept { return counter_set_events.empty() && counters_by_name.empty(); }

    /// Exact lookups; null or empty when nothing matches.
    std::optional<counter_set_match_t> find_counter_set_event(std::string_view counter_set, std::uint64_t event_code) const;
    const stock_counter_t* find_named_counter(std::string_view counter_name) const;

    /// Files the event under its counter name. Precondition: the name is not empty.
    void add_named_counter(const events_xml_t::category_t& category, const event_description_t& event);

    /// Registers the event codes of the event at position index: one per option of its option
    /// set, or its own code without options. Precondition: the event has a code.
    static void add_event_codes(const std::string& category_name, const std::vector<stock_counter_t>& counter_set_events,
                                event_code_table_t& table, std::uint64_t index, const event_description_t& event);

    static void add_event_code(const std::string& category_name, const std::vector<stock_counter_t>& counter_set_events,
                               event_code_table_t& table, std::uint64_t code, std::uint64_t index,
                               std::optional<option_ref_t> option);

    void add_counter_set_instance(const std::string& counter_set, std::string title, std::uint64_t table_index);
};

}
