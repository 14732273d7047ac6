#pragma once

namespace corvane::analysis::db::write {

/// Whether a capture was taken in application mode, from pass one's application-mode entries
/// (an ordered map keyed by an unsigned 64-bit number): any entry at all.
template <typename ordered_map_t>
bool has_application_mode(const ordered_map_t& entries)
{
    return !entries.empty();
}

/// Whether the primary machine ran in application mode: there are entries and the greatest key
/// is 0, so no other machine has any.
template <typename ordered_map_t>
bool primary_machine_in_application_mode(const ordered_map_t& entries)
{
    return !entries.empty() && entries.rbegin()->first == 0;
}

}
