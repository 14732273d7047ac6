#pragma once

#include "analysis/db/metric_event_type.hpp"
#include "core/base_counter.hpp"
#include "core/counter_record.hpp"
#include "core/spe_target_description.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::db {

/// A counter definition as one machine's stream uses it.
template <typename definition_t>
struct machine_counter_t {
    std::shared_ptr<const definition_t> definition;
    /// The highest device number of the counter's stream.
    std::uint32_t max_device_no = 0;
};

/// Per counter key, per machine (vm_uid_t).
template <typename definition_t>
using machine_counters_t = std::unordered_map<std::uint32_t, std::unordered_map<std::uint64_t, machine_counter_t<definition_t>>>;

struct metric_event_t {
    std::uint32_t key = 0;
    metric_event_type_t type = metric_event_type_t::plain;

    friend bool operator==(const metric_event_t&, const metric_event_t&) = default;
};

/// How one machine samples a metric.
struct metric_sampling_t {
    std::uint32_t key = 0;
    std::uint32_t sampling_event_key = 0;
    std::uint64_t sample_period = 0;
    std::uint64_t strobe_period = 0;
    /// Per event code: the PMU event number, 64 bits wide as the capture gives it.
    std::unordered_map<std::uint64_t, metric_event_t> events;

    friend bool operator==(const metric_sampling_t&, const metric_sampling_t&) = default;
};

struct metric_metadata_t {
    counter_record_t counter;
    /// Per machine (vm_uid_t).
    std::unordered_map<std::uint64_t, metric_sampling_t> machines;
};

/// The content of the database's counters.xml.
struct counters_metadata_t {
    machine_counters_t<std::string> atrace_counters;
    machine_counters_t<counter_record_t> static_counters;
    machine_counters_t<base_counter_t> kernel_annotation_counters;
    machine_counters_t<base_counter_t> userspace_annotation_counters;
    /// Per machine (vm_uid_t), per CPU number.
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, std::shared_ptr<const spe_target_description_t>>>
        spe_descriptions;
    /// In file order.
    std::vector<metric_metadata_t> metrics;
};

}
