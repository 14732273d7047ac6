#pragma once

#include "analysis/db/write/device_cpu_entry.hpp"
#include "core/cluster_no.hpp"

#include <map>
#include <string>

namespace tinyxml2 {
class XMLElement;
}

namespace corvane::analysis::db::write {

/// Adds "clusters" under `devices` (the root of devices.xml): one "cluster" per cluster name,
/// each listing the CPUs of every machine that belong to it. Every CPU is checked before anything
/// is added: its cluster must be one of the names, or 0 when there are none (assertion_failure_t).
void write_device_metadata(tinyxml2::XMLElement& devices, const std::map<cluster_no_t, std::string>& cluster_names,
                           const device_machines_t& machines);

}
