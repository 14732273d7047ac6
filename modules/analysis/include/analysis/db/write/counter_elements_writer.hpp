#pragma once

#include "analysis/db/counters_metadata.hpp"
#include "core/base_counter.hpp"
#include "core/counter_record.hpp"

#include <cstddef>
#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}

/// The counter elements of the database's counters.xml, each with its one "vm" child for the
/// primary machine; database generation appends them to the "counters" root, one per counter key
/// of its streams, metrics first.
namespace corvane::analysis::db::write {

/// A "metric" element; its events are written in ascending code order. An event type outside
/// metric_event_type_t is a broken invariant ("Unexpected metric_event_type_t").
void write_metric_element(tinyxml2::XMLElement& counters, const counter_record_t& definition,
                          const metric_sampling_t& sampling);

void write_static_counter_element(tinyxml2::XMLElement& counters, const counter_record_t& definition, std::uint32_t key,
                                  std::uint32_t max_device_no);

void write_userspace_annotation_counter_element(tinyxml2::XMLElement& counters, const base_counter_t& definition,
                                                std::uint32_t key, std::uint32_t max_device_no);

void write_kernel_annotation_counter_element(tinyxml2::XMLElement& counters, const base_counter_t& definition,
                                             std::uint32_t key, std::uint32_t max_device_no);

/// The name is given as pointer and length and left out when empty.
void write_atrace_counter_element(tinyxml2::XMLElement& counters, const char* name, std::size_t name_length,
                                  std::uint32_t key, std::uint32_t max_device_no);

}
