#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>

namespace corvane::analysis {

/// One metadata text that the capture reports for a machine; ordered by machine, kind, text.
struct capture_metadata_entry_t {
    /// The machine (vm_uid_t).
    std::uint64_t machine = 0;
    /// 0 the edition, 1 the suite; other kinds are shown by number.
    std::int32_t kind = 0;
    std::string text;

    friend auto operator<=>(const capture_metadata_entry_t&, const capture_metadata_entry_t&) = default;
};

using capture_metadata_entries_t = std::set<capture_metadata_entry_t>;

}
