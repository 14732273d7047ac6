#pragma once

#include "core/base_counter.hpp"
#include "core/counter_record.hpp"

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// Adds the attributes that say how a counter is shown, in the order the database's counters.xml
/// gives them; texts and optional values are left out when empty. An enumeration value outside
/// its type is a broken invariant (assertion_failure_t "Invalid <type>").
void write_counter_display_attributes(tinyxml2::XMLElement& element, const base_counter_t& counter);

/// The display attributes, then where the counter's data comes from.
void write_counter_source_attributes(tinyxml2::XMLElement& element, const counter_record_t& counter);

}
