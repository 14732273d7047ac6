#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane::zqcformat::state {

/// Where a CPU sits in its machine, as the target's kernel reports it.
struct cpu_topology_t {
    std::uint32_t id = 0;
    std::uint32_t cluster = 0;
    std::uint32_t core = 0;
    std::uint32_t thread = 0;

    friend bool operator==(const cpu_topology_t&, const cpu_topology_t&) = default;
};

/// One CPU of a machine as the capture's summary frame describes it.
struct cpu_record_t {
    std::optional<cpu_topology_t> topology;
    /// The CPU name the capture reports.
    std::string name;
    /// Implementer code in bits 12-19, part number in bits 0-11.
    std::uint32_t cpuid = 0;

    friend bool operator==(const cpu_record_t&, const cpu_record_t&) = default;
};

/// The CPU records of one machine by CPU number.
using cpu_records_t = std::map<std::uint32_t, cpu_record_t>;

}
