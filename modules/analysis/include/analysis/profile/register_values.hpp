#pragma once

#include "analysis/db/executable_path.hpp"
#include "analysis/profile/perf_sample_regs_abi.hpp"

#include <cstdint>
#include <vector>

namespace corvane::analysis::profile {

/// One sampled user register. The value has the form of a call-chain address: a file offset
/// in the mapping named by executable_path, or the address itself without one.
struct sampled_register_t {
    std::uint64_t number = 0;
    std::uint64_t value = 0;
    const db::executable_path_t* executable_path = nullptr;
};

/// The user registers of one backtrace sample.
struct register_values_t {
    perf_sample_regs_abi_t abi = perf_sample_regs_abi_t::none;
    std::vector<sampled_register_t> registers;
    /// The machine's kernel is 64-bit.
    bool host_is_64_bit = false;
};

}
