#pragma once

// How the SPE handler of the sorted consumer turns a sampled pc into a (file offset, executable
// path) pair: the pc's top byte holds the packet's flags, the rest is the address, sign-extended
// from bit 55 so that kernel addresses come out as the kernel's own.

#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"
#include "zqcformat/pass_two/backtrace_address_resolution.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// Bits 56-63 of a sampled pc.
[[nodiscard]] constexpr std::uint8_t spe_pc_flags(std::uint64_t pc) noexcept
{
    return static_cast<std::uint8_t>(pc >> 56);
}

/// Bits 0-55 of a sampled pc, sign-extended from bit 55.
[[nodiscard]] constexpr std::uint64_t spe_pc_address(std::uint64_t pc) noexcept
{
    constexpr std::uint64_t sign = std::uint64_t{1} << 55;
    const std::uint64_t address = pc & ((std::uint64_t{1} << 56) - 1);
    return (address & sign) != 0 ? address | 0xFF00'0000'0000'0000 : address;
}

/// Resolves the address in the thread's process first; a kernel address (bit 63) that no mapping
/// of it holds is looked up in the kernel's mappings, except for the idle thread, whose kernel
/// addresses belong to the built-in kernel path.
template <class Entry, class Referenced>
analysis::db::write::resolved_frame_t resolve_spe_address(std::uint64_t address,
                                                          const Entry& thread,
                                                          const Entry& kernel,
                                                          Referenced& referenced)
{
    const Entry& process = thread.process_thread != nullptr ? *thread.process_thread : thread;
    const bool kernel_address = (address >> 63) != 0;
    if (!kernel_address || process.mappings.find(address) != nullptr) {
        return resolve_address(address, thread, kernel, false, referenced);
    }
    if (&thread == &kernel) {
        referenced.insert(executable_path_id_t::kernel);
        return {address, static_cast<std::int64_t>(executable_path_id_t::kernel)};
    }
    return resolve_address(address, thread, kernel, true, referenced);
}

}
