#pragma once

#include "core/cluster_no.hpp"
#include "zqcformat/state/cpu_record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane::analysis::db::write {

/// One CPU as devices.xml records it.
struct device_cpu_entry_t {
    /// A key of the cluster names written with it, or 0 when there are none.
    cluster_no_t cluster = 0;
    std::optional<zqcformat::state::cpu_topology_t> topology;
    std::string name;
    /// 0 when not known.
    std::uint32_t cpuid = 0;
};

/// Per machine number, the CPUs by CPU number.
using device_machines_t = std::map<std::uint64_t, std::map<std::uint32_t, device_cpu_entry_t>>;

}
