#pragma once

#include "analysis/profile/global_symbol_uid.hpp"

#include <string>
#include <unordered_map>

namespace corvane::analysis::report {

/// The names behind one global symbol uid of a report.
struct report_symbol_t {
    /// The function the symbol belongs to: the function it was inlined into, or itself.
    profile::global_symbol_uid_t function_uid = profile::global_symbol_uid_t::unknown;
    std::string image;
    std::string symbol;
    /// The inlined subroutine whose code the symbol stands for; empty when not inlined.
    std::string inlined_from;
};

/// The symbols of a loaded report, by global symbol uid. Entries do not move once added, so
/// views of their names stay valid as long as the metadata.
class raw_profile_metadata_t {
public:
    using symbol_map_t = std::unordered_map<profile::global_symbol_uid_t, report_symbol_t>;

    /// A function uid of unknown stands for the symbol itself.
    const report_symbol_t& add_symbol(profile::global_symbol_uid_t uid,
                                      profile::global_symbol_uid_t function_uid,
                                      std::string image,
                                      std::string symbol,
                                      std::string inlined_from);

    const report_symbol_t* find_symbol(profile::global_symbol_uid_t uid) const;

    const symbol_map_t& get_symbols() const noexcept { return symbols; }

private:
    symbol_map_t symbols;
};

}
