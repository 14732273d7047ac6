/*
 * Works out where an image was loaded in each machine by comparing the addresses of kernel symbols
 * with those of the same names in the image. Names that stand for several addresses are dropped
 * first; each remaining match then yields an offset, and a machine gets a placement only if all
 * its offsets agree. The machines are judged independently, so a disagreement in one does not
 * affect the others.
 */
#include "kallsyms_matching.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <ios>
#include <optional>
#include <unordered_set>

namespace corvane::analysis::images {

namespace {

/// Names that stand for one address of the image; a name given to two addresses (a static
/// function in two files) tells nothing about where the image lies.
std::unordered_map<std::string_view, std::uint64_t> unambiguous_names(const function_record_map_t& map)
{
    // The names are held as views, not copies, so the strings behind them must outlive the result.
    std::unordered_map<std::string_view, std::uint64_t> names;
    std::unordered_set<std::string_view> ambiguous;
    const auto enter = [&](std::string_view name, std::uint64_t address) {
        // Remembering dropped names matters from the third occurrence on: without this set, a name
        // erased for two differing addresses would be entered again as if it were new.
        if (ambiguous.contains(name)) {
            return;
        }
        const auto [it, inserted] = names.try_emplace(name, address);
        // A repeat at the same address, such as an alias equal to the symbol's name, is harmless
        // and stays.
        if (!inserted && it->second != address) {
            names.erase(it);
            ambiguous.insert(name);
        }
    };
    for (const mapped_symbol_t& symbol : map.symbols()) {
        enter(symbol.names.name, symbol.address);
        for (const symbol_names_t& alias : symbol.aliases) {
            enter(alias.name, symbol.address);
        }
    }
    return names;
}

}

std::unordered_map<std::uint64_t, kallsyms_placement_t> match_kallsyms(
    const function_record_map_t& map,
    std::string_view module,
    const std::unordered_map<std::uint64_t, std::vector<const db::kernel_symbol_entry_t*>>& machines)
{
    const std::unordered_map<std::string_view, std::uint64_t> names = unambiguous_names(map);
    std::unordered_map<std::uint64_t, kallsyms_placement_t> placements;
    for (const auto& [vm, symbols] : machines) {
        std::optional<kallsyms_placement_t> placement;
        // The matched symbol at the placement's start, the lowest address that agrees with it.
        const db::kernel_symbol_entry_t* lowest = nullptr;
        bool consistent = true;
        for (const db::kernel_symbol_entry_t* symbol : symbols) {
            switch (symbol->type) {
                case 'T':
                case 't':
                case 'W':
                case 'w':
                    break;
                case 'A':
                case 'a':
                    // Moves on to the next symbol, not just out of the switch: absolute symbols
                    // say nothing about the load offset.
                    continue;
                default:
                    CORVANE_FAIL("Unexpected kallsyms_entry_type_t");
            }
            const auto named = names.find(symbol->name());
            if (named == names.end()) {
                continue;
            }
            // A symbol at 0x5100 that the image has at 0x100 gives 0x5000. If the runtime address
            // is the lower one, the unsigned difference wraps, and adding it to an image address
            // wraps back to the right result.
            const std::uint64_t d = symbol->address - named->second;
            if (!placement.has_value()) {
                placement = kallsyms_placement_t{symbol->address, d};
                lowest = symbol;
            } else if (d == placement->delta) {
                // Only the start moves, as the offset is the same: after 0x5100, a match at 0x5040
                // with image address 0x40 lowers the start to 0x5040.
                if (symbol->address < placement->start) {
                    placement->start = symbol->address;
                    lowest = symbol;
                }
            } else {
                // Of the two symbols that disagree, the record names the one at the lower address
                // and gives its delta last, whatever order the table lists them in.
                const bool symbol_lower = symbol->address < lowest->address;
                const db::kernel_symbol_entry_t& named = symbol_lower ? *symbol : *lowest;
                CORVANE_LOG(debug) << "Found inconsistent kallsyms mappings for { module=" << module
                                   << ", symbol=" << named.name() << ", start_address=0x" << std::hex
                                   << named.address << std::dec << ", type=" << named.type << " } @ "
                                   << (symbol_lower ? placement->delta : d) << " vs "
                                   << (symbol_lower ? d : placement->delta);
                // One disagreement discards the whole machine, so the rest of its symbols need no
                // look.
                consistent = false;
                break;
            }
        }
        if (consistent && placement.has_value()) {
            placements.emplace(vm, *placement);
        }
    }
    return placements;
}

}
