/*
 * Walks the address-sorted symbols and FDEs side by side and hands sized functions to a callback
 * in ascending address order. Symbols at one address form a group; the largest becomes the
 * function and the others its aliases. Two values carry over between groups: how many FDEs are
 * used up and where the last analysed function ended. Both move only when a function is handed
 * out, and a group starting below that end is passed over. FDEs lying wholly in the gap before a
 * function are handed out first, under a made-up name.
 */
#include "analyse_functions.hpp"

#include "saturating_end.hpp"

#include "elfdwarf/cancel_exception.hpp"
#include "elfdwarf/exception.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace corvane::elfdwarf::detail {

namespace {

std::uint64_t section_end(const section_record_t& section)
{
    return section.address() + section.size();
}

// Comparing the difference avoids overflow at the top of the address space; an empty section
// contains nothing.
bool contains(const section_record_t& section, std::uint64_t address)
{
    return address >= section.address() && address - section.address() < section.size();
}

// Tries the function's own section before searching the table. Null means that no section holds
// the FDE's start.
const section_record_t* section_of(const elf_symbol_t& function,
                                   const fde_t& fde,
                                   const section_table_t& sections)
{
    if (contains(function.section, fde.address)) {
        return &function.section;
    }
    for (const auto& [index, section] : sections) {
        if (contains(section, fde.address)) {
            return &section;
        }
    }
    return nullptr;
}

// Three lengths of prefixes of the same FDE list, each at least as long as the one before: FDEs
// starting below from_address, those ending by the symbol's address, and those starting at or
// before it.
struct scan_t {
    std::size_t before_from = 0;
    std::size_t before_symbol = 0;
    std::size_t overlap_symbol = 0;
};

// With from_address 0x100 and address 0x200, FDEs at 0x80 (size 0x20), 0x140 (0x20), 0x1f0 (0x40)
// and 0x300 (0x10) give 1, 2 and 3; the last one ends the scan. The early break needs the FDEs
// sorted.
scan_t scan_fdes(std::span<const fde_t> ahead, std::uint64_t from_address, std::uint64_t address)
{
    scan_t scan;
    for (std::size_t i = 0; i < ahead.size(); ++i) {
        const fde_t& fde = ahead[i];
        // An empty FDE moves no count itself, but is included once a later one does; loops over
        // these ranges must therefore skip empty ones again.
        if (fde.size == 0) {
            continue;
        }
        const std::uint64_t end = saturating_end(fde.address, fde.size);
        if (fde.address < from_address) {
            scan.before_from = scan.before_symbol = scan.overlap_symbol = i + 1;
        }
        else if (end <= address) {
            scan.before_symbol = scan.overlap_symbol = i + 1;
        }
        else if (fde.address <= address) {
            scan.overlap_symbol = i + 1;
        }
        else {
            break;
        }
    }
    return scan;
}

}

std::string format_unknown_symbol(std::uint64_t address)
{
    // The longest text, with 16 hex digits, takes 35 characters and the terminator. Address 0x1234
    // gives "Unknown symbol @ 0x00001234".
    char text[63];
    std::snprintf(text, sizeof(text), "Unknown symbol @ 0x%08llx", static_cast<unsigned long long>(address));
    return text;
}

void analyse_functions(std::span<const elf_symbol_t> symbols,
                       std::span<const fde_t> fdes,
                       const section_table_t& sections,
                       const std::string& log_name,
                       const analyse_function_t& analyse,
                       progress_incrementer_t& reporter,
                       const std::function<bool()>& is_cancelled)
{
    std::size_t cursor = 0;
    std::uint64_t from_address = 0;
    for (std::size_t first = 0; first < symbols.size();) {
        std::size_t last = first + 1;
        while (last < symbols.size() && symbols[last].address == symbols[first].address) {
            ++last;
        }
        std::size_t chosen = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            // The strict comparison keeps the first symbol when sizes are equal.
            if (symbols[i].size > symbols[chosen].size) {
                chosen = i;
            }
        }
        const elf_symbol_t& function = symbols[chosen];
        std::vector<analysis::images::symbol_names_t> aliases;
        for (std::size_t i = first; i < last; ++i) {
            // Symbols sharing an address must share their file offset too, or they would not be
            // names for the same bytes.
            if (symbols[i].file_offset != function.file_offset) {
                throw exception_t("Overlapping functions " + symbols[first].name + " vs " + symbols[i].name, log_name);
            }
            if (i != chosen) {
                aliases.push_back(analysis::images::symbol_names_t {symbols[i].name, symbols[i].unmangled_name});
            }
        }
        const std::uint64_t address = function.address;
        // Skips a group that starts inside the function handed out last, as happens when that one
        // encloses it.
        if (address >= from_address) {
            const elf_symbol_t* next = last < symbols.size() ? &symbols[last] : nullptr;
            const std::uint64_t function_section_end = section_end(function.section);
            const std::uint64_t max_end = next != nullptr ? std::min(next->address, function_section_end)
                                                          : function_section_end;
            if (address < function.section.address()) {
                throw exception_t("symbol.address >= section_start", log_name);
            }
            if (max_end < address) {
                throw exception_t("max_end >= symbol.address", log_name);
            }
            const std::span<const fde_t> ahead = fdes.subspan(cursor);
            const scan_t scan = scan_fdes(ahead, from_address, address);
            CORVANE_CHECK(scan.before_from <= scan.before_symbol);
            CORVANE_CHECK(scan.before_symbol <= scan.overlap_symbol);
            const fde_t* overlap = nullptr;
            std::size_t overlap_count = 0;
            // The FDEs in this range that are not empty all contain the address, so without
            // overlaps among FDEs there is at most one.
            for (std::size_t i = scan.before_symbol; i < scan.overlap_symbol; ++i) {
                if (ahead[i].size != 0) {
                    overlap = &ahead[i];
                    ++overlap_count;
                }
            }
            CORVANE_CHECK(((scan.overlap_symbol - scan.before_symbol) == 0) || (overlap_count < 2));

            const std::uint64_t size = function.size;
            const std::uint64_t end = saturating_end(address, size);
            std::uint64_t n = 0;
            if (size != 0) {
                // When symbol and FDE agree exactly, their size stands even if another symbol
                // starts inside; only the section's end limits it.
                if (overlap != nullptr && overlap->address == address && overlap->size == size) {
                    if (end > function_section_end) {
                        throw exception_t("symbol_end <= section_end", log_name);
                    }
                    n = size;
                }
                else if (overlap != nullptr) {
                    // A frame description that ends early does not cut the function: its rules
                    // cover their part, and the rest of the function has none.
                    n = std::min(end, max_end) - address;
                }
                else if (next == nullptr) {
                    n = end < max_end ? size : max_end - address;
                }
                else if (end < saturating_end(next->address, next->size)) {
                    // The next symbol reaches further, so this function stops where that one
                    // starts. A function at 0x100 of size 0x40, followed by one at 0x120 of size
                    // 0x40, gets 0x20 bytes.
                    n = std::min(end, max_end) - address;
                }
                else {
                    // The function encloses the next symbol and keeps its size: with the one at
                    // 0x120 only 0x10 long, it stays at 0x40 and the inner group is skipped later.
                    n = std::min(end, function_section_end) - address;
                }
            }
            else if (overlap != nullptr && overlap->address == address) {
                if (saturating_end(overlap->address, overlap->size) > function_section_end) {
                    throw exception_t("fde_end <= section_end", log_name);
                }
                // A symbol without a size takes that of the FDE starting with it, not cut at the
                // next symbol.
                n = overlap->size;
            }
            else if (overlap != nullptr) {
                // The FDE began earlier, so only its part from this address on counts, up to the
                // next symbol or the section's end.
                n = std::min(max_end, saturating_end(overlap->address, overlap->size)) - address;
            }
            else {
                n = max_end - address;
            }

            // A function left with no bytes is not handed out, and its FDEs stay available to the
            // next group.
            if (n != 0) {
                for (std::size_t i = scan.before_from; i < scan.before_symbol; ++i) {
                    const fde_t& fde = ahead[i];
                    if (fde.size == 0) {
                        continue;
                    }
                    const section_record_t* section = section_of(function, fde, sections);
                    if (section == nullptr) {
                        continue;
                    }
                    if (saturating_end(fde.address, fde.size) > section_end(*section)) {
                        throw exception_t("fde_end <= section_end", log_name);
                    }
                    // The made-up symbol takes address and size from its FDE, which therefore
                    // starts exactly at the function.
                    const elf_symbol_t unknown(*section, format_unknown_symbol(fde.address), "", fde.address, fde.size,
                                               function_symbol_type);
                    analyse(unknown, fde.size, {}, &fde);
                }
                analyse(function, n, std::move(aliases), overlap);
                // Passes the paired FDE and all before it, so none is handed out twice.
                cursor += scan.overlap_symbol;
                from_address = address + n;
            }
        }
        // Counts skipped and empty groups as well, so progress depends on the number of distinct
        // addresses alone.
        reporter.step();
        if (is_cancelled()) {
            throw_cancelled();
        }
        first = last;
    }
}

}
