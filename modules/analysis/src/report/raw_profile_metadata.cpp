/*
 * Keeps the symbols and columns of a profile in maps keyed by uid. The add methods take over the
 * texts and fail on a uid that is already present, so they never replace an entry; the find
 * methods answer an unknown uid with null, which callers must expect.
 */
#include "analysis/report/raw_profile_metadata.hpp"

#include "core/assertion_failure.hpp"

#include <utility>

namespace corvane::analysis::report {

const report_symbol_t& raw_profile_metadata_t::add_symbol(profile::global_symbol_uid_t uid,
                                                          profile::global_symbol_uid_t function_uid,
                                                          std::string image,
                                                          std::string symbol,
                                                          std::string inlined_from,
                                                          report_symbol_records_t records)
{
    report_symbol_t entry;
    // A symbol given no function uid counts as its own function: uid 7 with unknown gets 7, uid 7
    // with 3 gets 3.
    entry.function_uid = function_uid != profile::global_symbol_uid_t::unknown ? function_uid : uid;
    entry.image = std::move(image);
    entry.symbol = std::move(symbol);
    entry.inlined_from = std::move(inlined_from);
    entry.image_record = records.image;
    entry.symbol_record = records.symbol;
    entry.inlined_record = records.inlined;
    const auto [it, inserted] = symbols.emplace(uid, std::move(entry));
    if (!inserted) {
        CORVANE_FAIL("Duplicate symbol uid detected");
    }
    // Refers to the entry inside the map; the local one has been moved from.
    return it->second;
}

void raw_profile_metadata_t::add_column(profile::backtrace_column_uid_t uid, std::string group, std::string title)
{
    // The last value makes a column added this way visible by default.
    const auto [it, inserted] = columns.emplace(uid, report_column_t{std::move(group), std::move(title), true});
    if (!inserted) {
        CORVANE_FAIL("Duplicate column uid detected");
    }
}

const report_column_t* raw_profile_metadata_t::find_column(profile::backtrace_column_uid_t uid) const
{
    const auto it = columns.find(uid);
    return it == columns.end() ? nullptr : &it->second;
}

const report_symbol_t* raw_profile_metadata_t::find_symbol(profile::global_symbol_uid_t uid) const
{
    const auto it = symbols.find(uid);
    return it == symbols.end() ? nullptr : &it->second;
}

}
