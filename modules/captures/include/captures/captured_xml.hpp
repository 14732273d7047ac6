#pragma once

#include "core/counter_record.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane {

/// The capture protocol that captured.xml names.
enum class capture_protocol_type_t : std::int32_t {
    none = 0,
    perf = 1,
};

}

namespace corvane::xml {

/// How the capture daemon processed backtraces.
enum class backtrace_processing_t : std::int32_t {
    none = 0,
    perf = 1,
    other = 2,
};

struct captured_target_t {
    std::string name;
    std::string os;
    std::string os_version;
    std::uint32_t sample_rate = 0;
    std::uint32_t cores = 0;
    std::uint32_t gpu_cores = 0;
    bool supports_live = false;
    bool local_capture = false;
    bool off_cpu_profiling = false;

    friend bool operator==(const captured_target_t&, const captured_target_t&) = default;
};

/// The contents of captured.xml.
struct captured_xml_t {
    captured_target_t target;
    /// An error text recorded by the daemon; empty when none.
    std::string error;
    std::set<std::uint32_t> gpu_ids;
    /// One per "counter" element, in document order.
    std::vector<counter_record_t> counters;
    /// SPE description id to counter key.
    std::map<std::string, std::uint32_t> spe_keys;
    std::uint64_t created = 0;
    std::int64_t live_energy_delta = 0;
    backtrace_processing_t backtrace_processing = backtrace_processing_t::other;
    capture_protocol_type_t protocol_type = capture_protocol_type_t::none;
    std::int32_t protocol_version = 0;
    std::int32_t corvane_version = 0;
};

}
