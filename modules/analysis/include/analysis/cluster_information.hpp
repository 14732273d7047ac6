#pragma once

#include "core/cluster_no.hpp"
#include "zqcformat/state/cpu_record.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace corvane::analysis {

/// The CPU clusters of a capture's primary machine, reconciled between the capture's cluster
/// description and the CPUs its data reports: clusters numbered from 0 without gaps, every CPU
/// from 0 to the CPU count less one with a record and a cluster.
struct cluster_information_t {
    /// Display name per cluster.
    std::map<cluster_no_t, std::string> cluster_names;
    /// Cluster per CPU number.
    std::map<std::uint32_t, cluster_no_t> cpu_clusters;
    /// Record per CPU number, named after its CPU type where that is known.
    zqcformat::state::cpu_records_t cores;
};

}
