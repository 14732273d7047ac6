#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/raw_profile_metadata.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace corvane::analysis::report {

/// Where a functions-table call counts every sample of one function: the position of the
/// function's start as its image's lookup by address finds it, and the (source uid, line) there
/// when the line mapping names one.
struct function_start_t {
    std::uint64_t position = 0;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> line;
};

/// The symbol of a function that a functions table can be built for: one with an image symbol
/// and a name; null for any other uid.
const report_symbol_t* function_with_image_symbol(const raw_profile_metadata_t& metadata,
                                                  profile::global_symbol_uid_t function);

/// The start of the symbol's function; a start outside every line mapping of the function is a
/// broken invariant ("region != nullptr").
function_start_t function_start(const report_symbol_t& symbol);

}
