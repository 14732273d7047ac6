#pragma once

#include "analysis/db/kernel_symbol.hpp"

#include "core/eytzinger_map.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::db {

/// Module name ("" for the kernel image, a module's name as kallsyms gives it, without ".ko")
/// -> machine -> that module's symbols on that machine, in the group's storage order. The
/// views and pointers refer into the kernel_symbols_metadata_t it was built from.
using kernel_symbol_name_index_t =
    std::unordered_map<std::string_view, std::unordered_map<std::uint64_t, std::vector<const kernel_symbol_t*>>>;

/// The kernel symbols of kernel-symbols.xml: per machine (vm_uid_t) an address map of symbols.
/// Read-only once filled.
class kernel_symbols_metadata_t {
public:
    using map_t = eytzinger_map_t<kernel_symbol_t>;

    /// Sorts the machine's symbols by address, keeping the given order among equal addresses, and
    /// adds them as the machine's group. A machine added twice is a broken invariant ("inserted").
    void insert_group(std::uint64_t vm, std::vector<kernel_symbol_t> symbols);
    /// Adds the symbols a builder laid out, given to it in ascending address order, as the
    /// machine's group; a machine added twice or an incomplete builder is a broken invariant.
    void insert_sorted_group(std::uint64_t vm, map_t::group_builder_t symbols);

    const kernel_symbol_t* find_exact(std::uint64_t vm, std::uint64_t address) const noexcept
    {
        return symbols_.find_exact(vm, address);
    }
    const kernel_symbol_t* find_containing(std::uint64_t vm, std::uint64_t address) const noexcept
    {
        return symbols_.find_containing(vm, address);
    }
    const map_t::group_t* find_group(std::uint64_t vm) const noexcept { return symbols_.find_group(vm); }

    /// The machines that have a group, ascending.
    const std::vector<std::uint64_t>& machines() const noexcept { return machines_; }

    /// Indexes the symbols by the module they belong to, which is how the image map loader finds
    /// the kallsyms of the kernel image and of each kernel module it holds metadata for.
    kernel_symbol_name_index_t build_name_index() const;

private:
    /// Where vm goes among the machines; a machine there already is a broken invariant.
    std::vector<std::uint64_t>::iterator new_machine_position(std::uint64_t vm);

    map_t symbols_;
    std::vector<std::uint64_t> machines_;
};

}
