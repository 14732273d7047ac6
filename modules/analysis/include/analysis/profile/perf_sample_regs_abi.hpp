#pragma once

#include <cstdint>

namespace corvane::analysis::profile {

/// The register set of a sample's user registers, with the kernel's own values. A capture may
/// hold any other value, which names no register set.
enum class perf_sample_regs_abi_t : std::uint64_t {
    none = 0,
    abi_32 = 1,
    abi_64 = 2,
};

}
