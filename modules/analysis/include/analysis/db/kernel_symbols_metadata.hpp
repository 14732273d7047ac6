#pragma once

#include "analysis/db/kernel_symbol.hpp"
#include "analysis/db/kernel_symbol_entry.hpp"

#include "core/eytzinger_map.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::db {

/// Module name ("" for the kernel image, a module's name as kallsyms gives it, without ".ko")
/// -> machine -> that module's symbols on that machine, in the group's storage order. The
/// views and pointers refer into the kernel_symbols_metadata_t it was built from.
using kernel_symbol_name_index_t =
    std::unordered_map<std::string_view, std::unordered_map<std::uint64_t, std::vector<const kernel_symbol_entry_t*>>>;

/// The kernel symbols of kernel-symbols.xml: per machine (vm_uid_t) an address map of symbols,
/// whose texts lie in a few blocks the table keeps. Read-only once filled; it moves, but is not
/// copied, since its entries point into its own blocks.
class kernel_symbols_metadata_t {
public:
    using map_t = eytzinger_map_t<kernel_symbol_entry_t>;
    // A builder's slots are then left untouched until they are filled.
    static_assert(std::is_trivially_default_constructible_v<kernel_symbol_entry_t>);

    kernel_symbols_metadata_t() = default;
    kernel_symbols_metadata_t(kernel_symbols_metadata_t&&) noexcept = default;
    kernel_symbols_metadata_t& operator=(kernel_symbols_metadata_t&&) noexcept = default;
    kernel_symbols_metadata_t(const kernel_symbols_metadata_t&) = delete;
    kernel_symbols_metadata_t& operator=(const kernel_symbols_metadata_t&) = delete;

    /// Sorts the machine's symbols by address, keeping the given order among equal addresses, and
    /// adds them, their texts copied, as the machine's group. A machine added twice is a broken
    /// invariant ("inserted").
    void insert_group(std::uint64_t vm, const std::vector<kernel_symbol_t>& symbols);
    /// The same for entries whose texts lie in blocks given to keep_texts.
    void insert_entries(std::uint64_t vm, std::vector<kernel_symbol_entry_t> entries);
    /// Adds the entries a builder laid out, given to it in ascending address order, as the
    /// machine's group, their texts in blocks given to keep_texts; a machine added twice or an
    /// incomplete builder is a broken invariant.
    void insert_sorted_group(std::uint64_t vm, map_t::group_builder_t entries);
    /// Keeps a block of texts that entries point into as long as the table; the block never moves.
    void keep_texts(std::unique_ptr<char[]> texts);

    const kernel_symbol_entry_t* find_exact(std::uint64_t vm, std::uint64_t address) const noexcept
    {
        return symbols_.find_exact(vm, address);
    }
    const kernel_symbol_entry_t* find_containing(std::uint64_t vm, std::uint64_t address) const noexcept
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
    std::vector<std::unique_ptr<char[]>> texts_;
};

}
