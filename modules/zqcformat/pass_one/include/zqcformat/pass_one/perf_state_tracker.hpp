#pragma once

#include "data-source/perf/perf_attr_table.hpp"

#include <cstdint>
#include <map>
#include <set>

namespace corvane::zqcformat::state {

/// The event a metric is computed from, as the metric_event_key proc records link them.
struct metric_event_key_entry_t {
    std::set<std::int32_t> metric_keys;
    std::uint64_t event_code = 0;
    /// 0, 1 or 2.
    std::uint32_t type = 0;

    friend bool operator==(const metric_event_key_entry_t&, const metric_event_key_entry_t&) = default;
};

/// Event key -> the metrics computed from it.
using metric_event_keys_t = std::map<std::int32_t, metric_event_key_entry_t>;

/// The target kernel's version from the summary's uname line; all zero when it did not read.
struct kernel_version_t {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    bool known = false;

    friend bool operator==(const kernel_version_t&, const kernel_version_t&) = default;
};

/// The perf side of one machine: its registered attributes, the metric links of its proc
/// records and what its summary says about the target kernel.
struct perf_state_tracker_t {
    ds::perf::perf_attr_table_t attributes;
    metric_event_keys_t metric_event_keys;
    kernel_version_t kernel_version;
    /// The summary reports a system-wide recording, tracepoint access or context-switch records.
    bool perf_capability = false;
};

}
