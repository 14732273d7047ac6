#pragma once

#include "core/counter_enumerations.hpp"
#include "core/xml/counter_description.hpp"

#include <cstdint>
#include <optional>

namespace corvane {

/// A counter as configured in a capture or stored in a database.
struct counter_record_t : xml::stock_counter_t {
    /// The number under which the capture's data refers to the counter.
    std::uint32_t key = 0;
    energy_counter_type_t energy_type = energy_counter_type_t::none;
    std::optional<std::uint32_t> cluster;
    std::uint32_t count = 0;
    bool alignment = false;
    bool selected = false;
    bool from_ftrace = false;
    bool hide_by_default = false;
    bool dynamic = false;
    bool is_available_live = true;
    bool high_resolution = false;

    friend bool operator==(const counter_record_t&, const counter_record_t&) = default;
};

}
