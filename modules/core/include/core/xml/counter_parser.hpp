#pragma once

#include "core/counter_enumerations.hpp"
#include "core/counter_record.hpp"
#include "core/xml/counter_description.hpp"

#include <string_view>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::xml {

/// The class word of a counter element; empty text is a delta counter.
/// Throws codec_exception_t (invalid counter xml element) for any other word.
counter_class_t parse_counter_class(std::string_view text);

/// The attributes every counter element shares. `per_cpu_default` is the value of an absent
/// "per_cpu" attribute (the category's choice in events.xml, false elsewhere).
/// Throws codec_exception_t (invalid counter xml element) naming the first malformed attribute.
counter_description_t parse_counter(const tinyxml2::XMLElement& element, bool per_cpu_default);

/// A "counter" element of captured.xml or of the database's counters.xml: the common attributes,
/// the device instance and where the counter's data comes from.
counter_record_t parse_counter_source(const tinyxml2::XMLElement& element);

}
