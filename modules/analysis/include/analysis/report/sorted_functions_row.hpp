#pragma once

#include "analysis/profile/global_symbol_uid.hpp"

#include <string_view>

namespace corvane::analysis::report {

/// The labels of one function line; the views point into the report's profile metadata.
struct sorted_functions_row_t {
    profile::global_symbol_uid_t uid = profile::global_symbol_uid_t::unknown;
    std::string_view image;
    std::string_view symbol;
    std::string_view inlined_from;
};

}
