#pragma once

#include "data-source/perf/types.hpp"

#include <cstdint>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Whether an address lies in kernel space under the register set the sample was taken with:
/// bit 63 for 64-bit (and for 32-bit tasks reported in AArch64 numbering), bit 31 for 32-bit
/// tasks, and without registers bit 63 or the top half of the 32-bit range.
[[nodiscard]] bool is_kernel_address(std::uint64_t address, bool aarch64_registers, ds::perf::perf_sample_regs_abi_t abi);

/// A sample's call chain as the backtrace event carries it: zero entries dropped, a chain of
/// markers only cleared, an empty chain rebuilt from ip or else the user program counter (kernel
/// addresses left out when exclude_kernel is set), and a context marker in front when the first
/// entry is an address: the one cpumode gives, else guessed from that address. The result is empty
/// or begins with a marker.
[[nodiscard]] std::vector<std::uint64_t> prepare_callchain(bool aarch64_registers,
                                                           ds::perf::perf_sample_regs_abi_t abi,
                                                           std::uint32_t cpumode,
                                                           std::uint64_t ip,
                                                           std::uint64_t pc,
                                                           std::vector<std::uint64_t> chain,
                                                           bool exclude_kernel);

/// As prepare_callchain, on chain itself, so a buffer kept from sample to sample keeps its room.
void prepare_callchain_in_place(bool aarch64_registers,
                                ds::perf::perf_sample_regs_abi_t abi,
                                std::uint32_t cpumode,
                                std::uint64_t ip,
                                std::uint64_t pc,
                                std::vector<std::uint64_t>& chain,
                                bool exclude_kernel);

}
