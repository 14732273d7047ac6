#pragma once

#include "core/counter_record.hpp"

#include <string_view>

namespace corvane::zqcformat::capture::detail {

class capture_xml_properties_t;

/// The capture counters bound to kernel tracepoints, by tracepoint name.
class tracepoint_counter_series_mapper_t {
public:
    /// Reads the properties, which outlive the mapper.
    explicit tracepoint_counter_series_mapper_t(const capture_xml_properties_t& properties) noexcept
        : properties_(properties)
    {
    }

    /// The counter whose tracepoint is the name: a full "system/event" name, or an event name as
    /// a tracepoint format names itself. Null when none is bound.
    [[nodiscard]] const counter_record_t* find(std::string_view name) const;

private:
    const capture_xml_properties_t& properties_;
};

}
