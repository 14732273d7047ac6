#pragma once

// How the backtrace handler of the sorted consumer turns a sample's call chain and user registers
// into (file offset, executable path) pairs: through the mappings of the thread's process in user
// mode, of the kernel (the idle thread's process) in kernel mode, the mode set by the chain's
// context markers. Templates over the tracker's thread entry, so tests use entries of their own.

#include "analysis/db/executable_path_id.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"
#include "data-source/perf/perf_register_values.hpp"
#include "data-source/perf/types.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Whether a context marker switches the chain to kernel frames (guest kernel, guest, kernel,
/// hypervisor) rather than to user frames.
[[nodiscard]] constexpr bool is_kernel_context(std::uint64_t marker) noexcept
{
    const auto value = static_cast<std::int64_t>(marker);
    return (value >= -2176 && value <= -513) || (value >= -128 && value <= -1);
}

/// Resolves an address of a thread entry in user mode (its process's mappings) or of the kernel
/// entry in kernel mode; the path ids found go into referenced. An address no kernel mapping holds
/// belongs to the built-in kernel path.
template <class Entry, class Referenced>
analysis::db::write::resolved_frame_t resolve_address(std::uint64_t address,
                                                      const Entry& thread,
                                                      const Entry& kernel,
                                                      bool kernel_mode,
                                                      Referenced& referenced)
{
    const Entry& owner = kernel_mode ? kernel : thread;
    const Entry& process = owner.process_thread != nullptr ? *owner.process_thread : owner;
    if (const auto* mapping = process.mappings.find(address)) {
        if (mapping->record == nullptr) {
            return {address, -1};
        }
        referenced.insert(mapping->record->id);
        return {address - mapping->address + mapping->page_offset, static_cast<std::int64_t>(mapping->record->id)};
    }
    if (kernel_mode) {
        referenced.insert(executable_path_id_t::kernel);
        return {address, static_cast<std::int64_t>(executable_path_id_t::kernel)};
    }
    return {address, -1};
}

/// The chain's frames in order into frames (emptied first, its room kept), markers left out: user
/// mode first, each marker choosing the mode of the frames after it.
template <class Entry, class Referenced>
void resolve_call_chain(const std::vector<std::uint64_t>& chain,
                        const Entry& thread,
                        const Entry& kernel,
                        Referenced& referenced,
                        std::vector<analysis::db::write::resolved_frame_t>& frames)
{
    frames.clear();
    // Neighbouring frames mostly lie in one file: its id goes into the set once per run of them.
    struct repeat_skipping_t {
        Referenced& set;
        std::optional<executable_path_id_t> last;
        void insert(executable_path_id_t id)
        {
            if (id != last) {
                set.insert(id);
                last = id;
            }
        }
    } once{referenced, std::nullopt};
    bool kernel_mode = false;
    for (const std::uint64_t entry : chain) {
        if (ds::perf::is_perf_context_marker(entry)) {
            kernel_mode = is_kernel_context(entry);
            continue;
        }
        frames.push_back(resolve_address(entry, thread, kernel, kernel_mode, once));
    }
}

/// The user registers with their values resolved as user addresses (no kernel fallback), into out
/// (its room kept).
template <class Entry, class Referenced>
void resolve_registers(const ds::perf::perf_register_values_t& registers,
                       const Entry& thread,
                       Referenced& referenced,
                       analysis::db::write::resolved_register_set_t& out)
{
    out.abi = static_cast<std::uint64_t>(registers.abi);
    out.aarch64_numbering = registers.aarch64_numbering;
    out.registers.clear();
    for (const auto& [number, value] : registers.registers) {
        const auto resolved = resolve_address(value, thread, thread, false, referenced);
        out.registers.push_back({number, resolved.address, resolved.path});
    }
}

}
