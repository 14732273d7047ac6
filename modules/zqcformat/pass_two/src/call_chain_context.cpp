/*
 * Brings a sample's call chain into a form where it is either empty or starts with a perf context
 * marker. Zero entries go first, then an empty chain is refilled from the sample's ip or pc, and
 * last a missing leading marker is added. That marker comes from the record's cpumode, or is
 * guessed from the first address when the cpumode implies none.
 */
#include "zqcformat/pass_two/call_chain_context.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace corvane::zqcformat::pass_two {
namespace {

using ds::perf::perf_context_t;
using ds::perf::perf_sample_regs_abi_t;

/// The marker a record's cpumode implies; 0 when it implies none.
std::uint64_t cpumode_marker(std::uint32_t cpumode)
{
    // 0 and 6 leave the context open, which makes prepare_callchain_in_place judge it by address.
    switch (cpumode) {
        case 0:
        case 6:
            return 0;
        case 1:
            return perf_context_t::kernel;
        case 2:
            return perf_context_t::user;
        case 3:
            return perf_context_t::hv;
        case 4:
            return perf_context_t::guest_kernel;
        case 5:
            return perf_context_t::guest_user;
        default:
            CORVANE_FAIL("Unexpected perf_record_misc_cpumode_t");
    }
}

}

// The same address can fall on either side: 0xC0000000 is a kernel address for abi_32 without
// aarch64 registers, where bit 31 decides, but a user address for abi_64, where bit 63 does. With
// no ABI known, either the top bit or the upper half of the 32-bit range counts as kernel.
bool is_kernel_address(std::uint64_t address, bool aarch64_registers, perf_sample_regs_abi_t abi)
{
    const bool bit63 = (address >> 63) != 0;
    switch (abi) {
        case perf_sample_regs_abi_t::abi_32:
            return aarch64_registers ? bit63 : ((address >> 31) & 1) != 0;
        case perf_sample_regs_abi_t::abi_64:
            return bit63;
        case perf_sample_regs_abi_t::none:
            return bit63 || (address >= 0x80000000ull && address <= 0xFFFFFFFFull);
    }
    CORVANE_FAIL("Unexpected perf_sample_regs_abi_t");
}

std::vector<std::uint64_t> prepare_callchain(bool aarch64_registers,
                                             perf_sample_regs_abi_t abi,
                                             std::uint32_t cpumode,
                                             std::uint64_t ip,
                                             std::uint64_t pc,
                                             std::vector<std::uint64_t> chain,
                                             bool exclude_kernel)
{
    prepare_callchain_in_place(aarch64_registers, abi, cpumode, ip, pc, chain, exclude_kernel);
    return chain;
}

void prepare_callchain_in_place(bool aarch64_registers,
                                perf_sample_regs_abi_t abi,
                                std::uint32_t cpumode,
                                std::uint64_t ip,
                                std::uint64_t pc,
                                std::vector<std::uint64_t>& chain,
                                bool exclude_kernel)
{
    const std::uint64_t marker = cpumode_marker(cpumode);
    chain.erase(std::remove(chain.begin(), chain.end(), std::uint64_t{0}), chain.end());
    // Markers without a single address say nothing about the call path, so such a chain is treated
    // as empty and gets the fallback below.
    if (!chain.empty() && std::all_of(chain.begin(), chain.end(), ds::perf::is_perf_context_marker)) {
        chain.clear();
    }
    if (chain.empty()) {
        // exclude_kernel is applied to the fallback addresses here; entries already in the chain
        // are not filtered by it.
        const auto qualifies = [&](std::uint64_t address) {
            return address != 0 && !(exclude_kernel && is_kernel_address(address, aarch64_registers, abi));
        };
        if (qualifies(ip)) {
            chain.push_back(ip);
        }
        else if (qualifies(pc)) {
            chain.push_back(pc);
        }
        else {
            // Neither address qualifies, so the chain stays empty and gets no marker.
            return;
        }
    }
    // A chain that already starts with a marker keeps it, whatever the cpumode says. Otherwise
    // {0x1000} with cpumode 2 becomes {user, 0x1000}.
    if (!ds::perf::is_perf_context_marker(chain.front())) {
        std::uint64_t front = marker;
        if (front == 0) {
            const bool kernel = is_kernel_address(chain.front(), aarch64_registers, abi);
            front = kernel ? perf_context_t::kernel : perf_context_t::user;
            CORVANE_LOG(debug) << [&] {
                char text[96];
                std::snprintf(text, sizeof text, "Could not determine callchain context: assuming %s for address 0x%016" PRIx64,
                              kernel ? "kernel" : "user", chain.front());
                return std::string(text);
            }();
        }
        chain.insert(chain.begin(), front);
    }
    CORVANE_CHECK(chain.empty() || ds::perf::is_perf_context_marker(chain.front()));
}

}
