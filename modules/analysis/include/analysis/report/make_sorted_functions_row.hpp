#pragma once

#include "analysis/profile/global_symbol_uid.hpp"
#include "analysis/report/raw_profile_metadata.hpp"
#include "analysis/report/sorted_functions_row.hpp"

namespace corvane::analysis::report {

/// The labels of a uid, as views into the metadata. The unknown symbol (uid 0) has empty
/// labels; any other uid the metadata does not hold is a broken invariant.
sorted_functions_row_t make_sorted_functions_row(const raw_profile_metadata_t& metadata,
                                                 profile::global_symbol_uid_t uid);

}
