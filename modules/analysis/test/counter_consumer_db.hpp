/*
 * Gives a test a scratch capture database to write counter streams into and a way to read them
 * back as plain rows. A test takes streams from `stream`, lets the code under test write, then
 * calls `finish` once for a reader and passes that to `rows`.
 */
#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_stream_location.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/scratch_directory.hpp"

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace corvane::test {

/// A counter value record as the tests compare it: index keys, then the four fields.
struct value_row_t {
    std::int64_t time = 0;
    std::uint64_t sequence = 0;
    std::uint32_t device = 0;
    std::uint64_t utid = 0;
    std::int64_t duration = 0;
    std::int64_t value = 0;
    friend bool operator==(const value_row_t&, const value_row_t&) = default;
    friend std::ostream& operator<<(std::ostream& out, const value_row_t& r)
    {
        // The utid is printed as signed, so `no_thread` shows as -1 and not as a twenty-digit
        // number.
        return out << "{@" << r.time << " #" << r.sequence << " dev " << r.device << " utid " << static_cast<std::int64_t>(r.utid)
                   << " for " << r.duration << " = " << r.value << "}";
    }
};

constexpr std::uint64_t no_thread = ~std::uint64_t{0};

inline unique_thread_id_t utid(std::uint64_t value)
{
    return static_cast<unique_thread_id_t>(value);
}

/// A scratch capture database whose counter streams the consumers under test write; `rows` reads
/// one back after the consumers are gone and the root closed.
struct counter_consumer_db_t {
    // Must stay declared before `root`: the root is created from this folder's path, and reverse
    // destruction lets the root go before its folder.
    scratch_directory_t folder;
    std::unique_ptr<analysis::db::write::capture_db_root_t> root = analysis::db::write::create_capture_db_root(folder.path());

    analysis::db::write::capture_db_stream_t stream(std::uint32_t key = 1)
    {
        return analysis::db::write::create_counter_key_stream(*root, analysis::db::db_root_type_key_t::capture_counters, key);
    }

    // Closes the root before opening the reader on the same folder. Take no further stream
    // afterwards, since `stream` would use the closed root.
    capture_db_reader_t finish()
    {
        root->close();
        return capture_db_reader_t(folder.path());
    }

    // Time and sequence come from the record itself, the other four fields from its decoded value.
    // The default key matches that of `stream`.
    static std::vector<value_row_t> rows(const capture_db_reader_t& reader,
                                         std::uint32_t key = 1,
                                         analysis::db::db_root_type_key_t root_key = analysis::db::db_root_type_key_t::capture_counters)
    {
        std::vector<value_row_t> out;
        for (const auto& r : reader.counter_values(root_key, key)) {
            out.push_back({r.time, r.sequence, r.value.device, r.value.utid, r.value.duration, r.value.value});
        }
        return out;
    }
};

}
