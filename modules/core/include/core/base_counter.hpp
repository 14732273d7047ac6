#pragma once

#include "core/counter_enumerations.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

/// One named state of an activity counter with its display colour.
struct activity_t {
    std::string name;
    std::int32_t colour = 0;

    friend bool operator==(const activity_t&, const activity_t&) = default;
};

struct device_type_t {
    basic_device_type_t basic_device_type = basic_device_type_t::cpu;
    /// Empty when the device has no name beyond its basic type.
    std::string name;

    friend bool operator==(const device_type_t&, const device_type_t&) = default;
};

/// The display properties of a counter.
struct base_counter_t {
    std::string title;
    std::string name;
    std::string description;
    std::string units;
    std::vector<activity_t> activities;
    double multiplier = 1.0;
    device_type_t device_type;
    counter_class_t counter_class = counter_class_t::delta;
    counter_display_t counter_display = counter_display_t::accumulate;
    graph_rendering_type_t graph_rendering_type = graph_rendering_type_t::filled;
    series_composition_t series_composition = series_composition_t::stacked;
    std::uint32_t colour = 0;
    is_process_counter_t is_process_counter = is_process_counter_t::maybe;
    std::uint32_t core_count = 0;
    bool average_cores = false;
    bool average_selection = false;
    bool percentage = false;

    friend bool operator==(const base_counter_t&, const base_counter_t&) = default;
};

}
