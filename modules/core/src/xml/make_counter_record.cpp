/*
 * Merges a recorded counter with its stock description. The stock side is copied first as the
 * base, then recorded fields are laid over that copy, so moving the `common` assignment down would
 * wipe out the recorded name and event code.
 */
#include "core/xml/make_counter_record.hpp"

#include "core/assertion_failure.hpp"

#include <string>

namespace corvane::xml {

counter_record_t make_counter_record(const counter_record_t& recorded, const stock_counter_t& stock,
                                     std::string_view counter_set_title,
                                     const std::optional<stock_counter_map_t::option_ref_t>& option)
{
    counter_record_t result;
    result.common = stock.common;
    result.device_instance = stock.device_instance;

    result.key = recorded.key;
    result.energy_type = recorded.energy_type;
    result.cluster = recorded.cluster;
    result.count = recorded.count;
    result.alignment = recorded.alignment;
    result.selected = recorded.selected;
    result.from_ftrace = recorded.from_ftrace;
    result.hide_by_default = recorded.hide_by_default;
    result.dynamic = recorded.dynamic;
    result.is_available_live = recorded.is_available_live;
    result.high_resolution = recorded.high_resolution;
    result.common.counter_name = recorded.common.counter_name;
    result.common.event_code = recorded.common.event_code;

    auto& properties = result.common.basic_properties;
    switch (stock.common.mode) {
        case counter_mode_t::per_core:
            properties.core_count = recorded.common.basic_properties.core_count;
            break;
        case counter_mode_t::system_wide:
            // A system-wide counter belongs to no single core, so the recorded count is dropped.
            properties.core_count = 0;
            break;
        default:
            CORVANE_FAIL("Invalid counter_mode_t");
    }

    const auto& recorded_device = recorded.common.basic_properties.device_type;
    // The recorded device name replaces the stock one only for the same basic device type; an
    // empty name leaves the stock name.
    if (recorded_device.basic_device_type == properties.device_type.basic_device_type && !recorded_device.name.empty()) {
        properties.device_type.name = recorded_device.name;
    }

    // Suffixes go on in a fixed order: "Cycles" with option "User" and title "Unit 1" becomes
    // "Cycles (User) (Unit 1)".
    if (option) {
        properties.name += " (" + option->name + ")";
    }
    if (!counter_set_title.empty()) {
        properties.name += " (";
        properties.name += counter_set_title;
        properties.name += ")";
    }
    return result;
}

}
