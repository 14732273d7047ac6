#pragma once

#include "core/spe_target_description.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::zqcformat::capture::detail {

/// One SPE description of the capture with the CPUs whose SPE data it reads.
struct spe_target_description_mapping_entry_t {
    /// Held by the capture properties, which outlive the mapping.
    const spe_target_description_t* description = nullptr;
    /// (vm_uid_t, CPU number) pairs.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cpus;
};

/// Which SPE description applies to which CPUs, as pass two found it.
using spe_target_description_mapping_t = std::vector<spe_target_description_mapping_entry_t>;

}
