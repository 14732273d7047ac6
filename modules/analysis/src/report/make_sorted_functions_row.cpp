/*
 * Fills a function row from the image and symbol texts that the profile metadata holds for a uid.
 */
#include "analysis/report/make_sorted_functions_row.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::analysis::report {

sorted_functions_row_t make_sorted_functions_row(const raw_profile_metadata_t& metadata,
                                                 profile::global_symbol_uid_t uid)
{
    if (const report_symbol_t* symbol = metadata.find_symbol(uid)) {
        return {uid, symbol->image, symbol->symbol, symbol->inlined_from};
    }
    // Only the unknown uid may lack a symbol and get an empty-initialized row.
    CORVANE_CHECK(uid == profile::global_symbol_uid_t::unknown);
    return {};
}

}
