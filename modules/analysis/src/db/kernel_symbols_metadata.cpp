#include "analysis/db/kernel_symbols_metadata.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db {

namespace {

bool address_below(const kernel_symbol_t& a, const kernel_symbol_t& b) noexcept
{
    return a.address < b.address;
}

}

std::vector<std::uint64_t>::iterator kernel_symbols_metadata_t::new_machine_position(std::uint64_t vm)
{
    const auto position = std::lower_bound(machines_.begin(), machines_.end(), vm);
    const bool inserted = position == machines_.end() || *position != vm;
    CORVANE_CHECK(inserted);
    return position;
}

void kernel_symbols_metadata_t::insert_group(std::uint64_t vm, std::vector<kernel_symbol_t> symbols)
{
    const auto position = new_machine_position(vm);
    // Kallsyms lists most kernels in address order already, which a sort would only copy through.
    if (!std::is_sorted(symbols.begin(), symbols.end(), address_below)) {
        std::stable_sort(symbols.begin(), symbols.end(), address_below);
    }
    symbols_.build_group(vm, std::move(symbols), [](const kernel_symbol_t& s) { return s.address; });
    machines_.insert(position, vm);
}

void kernel_symbols_metadata_t::insert_sorted_group(std::uint64_t vm, map_t::group_builder_t symbols)
{
    const auto position = new_machine_position(vm);
    symbols_.build_group(vm, std::move(symbols));
    machines_.insert(position, vm);
}

kernel_symbol_name_index_t kernel_symbols_metadata_t::build_name_index() const
{
    kernel_symbol_name_index_t index;
    for (const std::uint64_t vm : machines_) {
        const map_t::group_t* const group = symbols_.find_group(vm);
        CORVANE_CHECK(group != nullptr);
        for (std::uint64_t slot = 1; slot <= group->count; ++slot) {
            const kernel_symbol_t* const symbol = slot <= group->entries.size() ? &group->entries[slot - 1] : nullptr;
            CORVANE_CHECK(symbol != nullptr);
            index[std::string_view(symbol->module)][vm].push_back(symbol);
        }
    }
    return index;
}

}
