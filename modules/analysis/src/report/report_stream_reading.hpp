#pragma once

#include "analysis/report/counter_value.hpp"
#include "analysis/report/report_db_root.hpp"
#include "analysis/report/time_and_thread_filter.hpp"

#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_root_base.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace corvane::analysis::report {

/// Reading the thread streams of a report database for its tables, the same for every kind of
/// report: each stream's records in entry order within the filter's time window.

using report_entry_t = corvane::db::l1_value_index_entry_t;

/// The row of a key, created zero-filled with the table's width (an empty one is grown).
template <typename Rows, typename Key>
std::vector<counter_value_t>& row_of(Rows& rows, const Key& key, std::uint64_t width)
{
    std::vector<counter_value_t>& row = rows[key];
    if (row.empty()) {
        row.resize(width, 0);
    }
    return row;
}

/// The L1 entries of one stream within the window, in entry order.
inline corvane::db::read::db_stream_index_reader_t<report_entry_t> open_stream(const report_db_root_t& root,
                                                                              std::uint64_t stream,
                                                                              const time_and_thread_filter_t& filter)
{
    return root.read_stream<report_entry_t>(stream, corvane::db::read::key0_window_t{filter.from, filter.to});
}

/// Applies the window to an entry: false to skip it, nullopt once reading must stop.
inline std::optional<bool> in_window(const report_entry_t& entry, const time_and_thread_filter_t& filter)
{
    if (filter.from >= 0 && entry.key0 < filter.from) {
        return false;
    }
    if (filter.to != time_and_thread_filter_t::no_upper_bound && entry.key0 >= filter.to) {
        return std::nullopt;
    }
    return true;
}

/// The thread keys of a machine directory, ascending.
inline std::set<std::uint64_t> thread_keys(const report_db_root_t& root, std::uint64_t machine_directory)
{
    std::set<std::uint64_t> threads;
    for (const auto& [key, id] : root.child_streams(machine_directory)) {
        threads.insert(key);
    }
    return threads;
}

/// Hands the bytes of every record of a thread stream within the filter's window whose entry
/// `accept` takes to `visit`, in entry order; reading stops at the window's end.
template <typename Accept, typename Visit>
void for_each_sample(const report_db_root_t& root,
                     std::uint64_t machine_directory,
                     std::uint64_t thread,
                     const time_and_thread_filter_t& filter,
                     Accept&& accept,
                     Visit&& visit)
{
    const std::uint64_t stream = corvane::db::read::find_child(root.stream_map(), machine_directory, thread);
    auto reader = open_stream(root, stream, filter);
    while (const auto entry = reader.next()) {
        if (!accept(*entry)) {
            continue;
        }
        const std::optional<bool> keep = in_window(*entry, filter);
        if (!keep) {
            break;
        }
        if (*keep) {
            visit(root.get_span(entry->offset, entry->length));
        }
    }
}

}
