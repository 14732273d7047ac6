#pragma once

#include "core/base_counter.hpp"
#include "core/counter_enumerations.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::xml {

/// One parsed counter element of events.xml, captured.xml or the database's counters.xml.
struct counter_description_t {
    base_counter_t basic_properties;
    /// The name under which the daemon and the rest of the system refer to the counter.
    std::string counter_name;
    std::string ftrace_regex;
    std::string ftrace_tracepoint_name;
    std::string ftrace_tracepoint_field;
    std::optional<std::uint64_t> event_code;
    counter_mode_t mode = counter_mode_t::system_wide;
    bool derived = false;
    bool metric = false;

    friend bool operator==(const counter_description_t&, const counter_description_t&) = default;
};

/// A counter of events.xml together with the device instance it is bound to.
struct stock_counter_t {
    counter_description_t common;
    std::string device_instance;

    friend bool operator==(const stock_counter_t&, const stock_counter_t&) = default;
};

}
