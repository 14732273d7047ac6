#pragma once

#include "analysis/cluster_information.hpp"
#include "analysis/db/write/device_cpu_entry.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"

namespace corvane::zqcformat::capture::detail {

/// One CPU of devices.xml: its cluster, topology, core name and cpuid.
using cpu_device_record_t = corvane::analysis::db::write::device_cpu_entry_t;
/// Per machine (only the host, 0), the CPUs by number.
using cpu_device_table_t = corvane::analysis::db::write::device_machines_t;

/// The host's CPUs 0 to the CPU count of properties less one, with the cluster of properties'
/// CPU-to-cluster map and the record of the cluster information. A CPU missing from either map
/// throws std::out_of_range.
cpu_device_table_t build_cpu_device_table(const capture_xml_properties_t& properties,
                                          const corvane::analysis::cluster_information_t& clusters);

}
