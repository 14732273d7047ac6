#pragma once

#include "elf_symbol.hpp"
#include "fde.hpp"
#include "section_record.hpp"

#include "elfdwarf/progress_incrementer.hpp"

#include "image_metadata/symbol_names.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvane::elfdwarf::detail {

/// Analyses one sized function (symbol, size, aliases, the paired FDE or null).
using analyse_function_t =
    std::function<void(const elf_symbol_t&, std::uint64_t, std::vector<analysis::images::symbol_names_t>, const fde_t*)>;

/// "Unknown symbol @ 0x%08llx" with the address.
std::string format_unknown_symbol(std::uint64_t address);

/// Pairs the address-sorted symbols with the address-sorted, non-overlapping FDEs: groups
/// symbols sharing an address into a function with aliases, sizes it from its ELF size, its
/// FDE, the next symbol and its section's end, turns FDEs no symbol claims into functions of
/// their own, and analyses every function in ascending address order. A symbol or FDE lying
/// outside its section throws exception_t (context: log_name); the reporter steps once per
/// group and cancellation is tested after each.
void analyse_functions(std::span<const elf_symbol_t> symbols,
                       std::span<const fde_t> fdes,
                       const section_table_t& sections,
                       const std::string& log_name,
                       const analyse_function_t& analyse,
                       progress_incrementer_t& reporter,
                       const std::function<bool()>& is_cancelled);

}
