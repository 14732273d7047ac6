/*
 * Fills in counter descriptions from the stock entries, returning a new list in the order of the
 * input. A match by counter set and event code is tried first, then one by full counter name. A
 * counter that matches neither gets substitutes for an empty title or name.
 */
#include "zqcformat/xml/complete_counter_descriptions.hpp"

#include "core/xml/make_counter_record.hpp"

#include <string>
#include <string_view>

namespace corvane::zqcformat::xml {
namespace {

// Turns "QELTv8_Faldron_Kite_cnt0" into "QELTv8_Faldron_Kite_cnt", the form without a slot number.
// A name made of digits alone becomes empty.
std::string_view without_trailing_digits(std::string_view name) noexcept
{
    while (!name.empty() && name.back() >= '0' && name.back() <= '9') {
        name.remove_suffix(1);
    }
    return name;
}

counter_record_t complete(const counter_record_t& counter, const corvane::xml::stock_counter_map_t& stock)
{
    const auto& common = counter.common;
    // Constants, unnamed counters and an empty stock leave nothing to look up, so the counter is
    // returned as it came, even with an empty title.
    if (common.basic_properties.counter_class == counter_class_t::constant || stock.empty() ||
        common.counter_name.empty()) {
        return counter;
    }
    if (common.event_code) {
        // Counter-set counters are named after their set and a slot number.
        const auto match = stock.find_counter_set_event(without_trailing_digits(common.counter_name), *common.event_code);
        if (match) {
            return corvane::xml::make_counter_record(counter, match->counter, match->title, match->option);
        }
    }
    // Also reached by counters with an event code that the set lookup did not know.
    if (const auto* named = stock.find_named_counter(common.counter_name); named != nullptr) {
        return corvane::xml::make_counter_record(counter, *named, {}, std::nullopt);
    }
    if (!common.basic_properties.title.empty() && !common.basic_properties.name.empty()) {
        return counter;
    }
    counter_record_t result = counter;
    auto& properties = result.common.basic_properties;
    // Texts that are already there are kept; an empty title becomes the counter name.
    if (properties.title.empty()) {
        properties.title = common.counter_name;
    }
    if (properties.name.empty()) {
        // The code is printed in decimal, so event 0x11 reads "Unnamed event with code 17".
        properties.name = common.event_code ? "Unnamed event with code " + std::to_string(*common.event_code)
                                            : common.counter_name;
    }
    return result;
}

}

std::vector<counter_record_t> complete_counter_descriptions(const std::vector<counter_record_t>& counters,
                                                            const corvane::xml::stock_counter_map_t& stock)
{
    std::vector<counter_record_t> completed;
    completed.reserve(counters.size());
    for (const auto& counter : counters) {
        completed.push_back(complete(counter, stock));
    }
    return completed;
}

}
