/*
 * Finds sampled register values by number and picks the program counter according to the sample's
 * ABI.
 */
#include "data-source/perf/perf_register_values.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::ds::perf {
namespace {

constexpr std::uint32_t aarch32_pc = 15;
constexpr std::uint32_t aarch64_pc = 32;

}

// Scans in order and returns the first match. The pointer leads into registers, so it must not
// outlive a change to them.
const std::uint64_t* perf_register_values_t::find(std::uint32_t number) const noexcept
{
    for (const auto& [n, value] : registers) {
        if (n == number) {
            return &value;
        }
    }
    return nullptr;
}

std::uint64_t perf_register_values_t::program_counter() const
{
    switch (abi) {
        case perf_sample_regs_abi_t::none:
            return 0;
        case perf_sample_regs_abi_t::abi_32: {
            // Register 15 is preferred; 32 is tried only when 15 was not sampled and the numbering
            // is AArch64's.
            if (const auto* pc = find(aarch32_pc)) {
                return *pc;
            }
            // A 32-bit task under a 64-bit kernel reports in AArch64 numbering.
            const auto* pc = aarch64_numbering ? find(aarch64_pc) : nullptr;
            return pc != nullptr ? *pc : 0;
        }
        case perf_sample_regs_abi_t::abi_64: {
            const auto* pc = find(aarch64_pc);
            // A program counter that was not sampled reads as 0, just as with no ABI.
            return pc != nullptr ? *pc : 0;
        }
    }
    CORVANE_FAIL("Unexpected perf_sample_regs_abi_t");
}

}
