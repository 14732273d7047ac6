#pragma once

#include "analysis/cluster_information.hpp"
#include "zqcformat/state/cpu_record.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace corvane::analysis {

/// The most CPUs one machine may have; counts above it are malformed input, not a machine.
inline constexpr std::uint64_t max_cpu_count = 65536;

/// Merges the capture's cluster description (names and CPU assignments of the capture's
/// counters.xml) with the CPU records of the primary machine. Described cluster numbers survive
/// where the CPUs confirm them; a description whose distinct names are not numbered 0, 1, 2, ...
/// is ignored with a warning. Throws assertion_failure_t for a described cluster named "Unknown..."
/// (unless the description has an "Other" cluster) and for broken invariants; codec_exception_t
/// for a core count (captured.xml) or described CPU number (counters.xml) beyond max_cpu_count.
cluster_information_t sanitize_cluster_information(std::uint32_t core_count,
                                                   const std::map<std::uint32_t, std::string>& described_cluster_names,
                                                   const std::map<std::uint32_t, std::uint32_t>& described_cpu_clusters,
                                                   const zqcformat::state::cpu_records_t& cpu_records);

}
