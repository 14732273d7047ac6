#pragma once

#include "analysis/db/kernel_symbols_metadata.hpp"
#include "analysis/images/function_record_map.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::images {

/// Where kallsyms place an image in one machine: its lowest matched runtime address and the
/// offset from image addresses to runtime addresses.
struct kallsyms_placement_t {
    std::uint64_t start = 0;
    std::uint64_t delta = 0;
};

/// Per machine of the module's kallsyms, the placement that every symbol of the map whose name
/// is unambiguous in the map agrees on; a machine with no match or with disagreeing matches has
/// none. Type letters other than T, t, W, w, A and a are a broken invariant.
std::unordered_map<std::uint64_t, kallsyms_placement_t> match_kallsyms(
    const function_record_map_t& map,
    std::string_view module,
    const std::unordered_map<std::uint64_t, std::vector<const db::kernel_symbol_entry_t*>>& machines);

}
