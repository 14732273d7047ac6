#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/counter_value.hpp"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace corvane::analysis::report {

/// The samples of one function, by position inside it and by source line.
struct function_profile_t {
    /// Position inside the function -> one value per report column.
    std::unordered_map<std::uint64_t, std::vector<counter_value_t>> rows;
    /// Source uid -> line -> one value per report column.
    std::unordered_map<std::uint64_t, std::map<std::uint32_t, std::vector<counter_value_t>>> lines;
    std::vector<counter_value_t> totals;
    /// The report's column count, at least 1: the length of a new row.
    std::uint64_t row_width = 1;
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;
};

}
