/*
 * Stores kernel symbols per machine, ordered by address, and builds an index of them by module and
 * machine. Symbols given as strings are first packed into one character block that the object
 * keeps, then sorted if needed and handed to symbols_ as a group. machines_ lists the machines in
 * ascending order and gains a machine after its group is built, so the index can expect a group
 * for every machine listed.
 */
#include "analysis/db/kernel_symbols_metadata.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace corvane::analysis::db {

namespace {

bool address_below(const kernel_symbol_entry_t& a, const kernel_symbol_entry_t& b) noexcept
{
    return a.address < b.address;
}

/// Copies text to out, which moves past it.
void copy_text(const std::string& text, char*& out) noexcept
{
    if (!text.empty()) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    }
}

}

// Gives the place that keeps machines_ ascending and fails for a machine already there. The
// iterator holds until machines_ changes, so callers insert before touching the vector again.
std::vector<std::uint64_t>::iterator kernel_symbols_metadata_t::new_machine_position(std::uint64_t vm)
{
    const auto position = std::lower_bound(machines_.begin(), machines_.end(), vm);
    const bool inserted = position == machines_.end() || *position != vm;
    CORVANE_CHECK(inserted);
    return position;
}

void kernel_symbols_metadata_t::insert_group(std::uint64_t vm, const std::vector<kernel_symbol_t>& symbols)
{
    std::size_t size = 0;
    for (const kernel_symbol_t& symbol : symbols) {
        size += symbol.module.size() + symbol.name.size();
    }
    auto texts = std::make_unique_for_overwrite<char[]>(size);
    char* out = texts.get();
    std::vector<kernel_symbol_entry_t> entries;
    entries.reserve(symbols.size());
    for (const kernel_symbol_t& symbol : symbols) {
        // Start of this symbol's text: the module, then the name, with no terminator between them.
        // A module of 4 and a name of 9 characters take 13 bytes, told apart by the two sizes.
        const char* const texts = out;
        copy_text(symbol.module, out);
        copy_text(symbol.name, out);
        entries.emplace_back(texts, symbol.module.size(), symbol.name.size(), symbol.address, symbol.type);
    }
    keep_texts(std::move(texts));
    insert_entries(vm, std::move(entries));
}

void kernel_symbols_metadata_t::insert_entries(std::uint64_t vm, std::vector<kernel_symbol_entry_t> entries)
{
    const auto position = new_machine_position(vm);
    // Kallsyms lists most kernels in address order already, which a sort would only copy through.
    if (!std::is_sorted(entries.begin(), entries.end(), address_below)) {
        // Stable, so symbols sharing an address keep the order they were given in.
        std::stable_sort(entries.begin(), entries.end(), address_below);
    }
    symbols_.build_group(vm, std::move(entries), [](const kernel_symbol_entry_t& s) { return s.address; });
    machines_.insert(position, vm);
}

// Nothing here sorts the entries, so the builder must already hold them in address order.
void kernel_symbols_metadata_t::insert_sorted_group(std::uint64_t vm, map_t::group_builder_t entries)
{
    const auto position = new_machine_position(vm);
    symbols_.build_group(vm, std::move(entries));
    machines_.insert(position, vm);
}

void kernel_symbols_metadata_t::keep_texts(std::unique_ptr<char[]> texts)
{
    texts_.push_back(std::move(texts));
}

kernel_symbol_name_index_t kernel_symbols_metadata_t::build_name_index() const
{
    kernel_symbol_name_index_t index;
    for (const std::uint64_t vm : machines_) {
        const map_t::group_t* const group = symbols_.find_group(vm);
        CORVANE_CHECK(group != nullptr);
        // Slots count from 1, so slot 1 is entries[0]. The index stores pointers into the group,
        // which must outlive it.
        for (std::uint64_t slot = 1; slot <= group->count; ++slot) {
            const kernel_symbol_entry_t* const symbol =
                slot <= group->entries.size() ? &group->entries[slot - 1] : nullptr;
            CORVANE_CHECK(symbol != nullptr);
            index[symbol->module()][vm].push_back(symbol);
        }
    }
    return index;
}

}
