#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/timeline_record.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace corvane::analysis::db::write {

/// The dense index of each (view uid, process utid) pair, in order of first sight from 1.
class cam_uid_index_t {
public:
    std::uint64_t index_of(std::uint32_t view_uid, std::uint64_t process_utid);

    [[nodiscard]] std::size_t size() const noexcept { return indexes.size(); }

private:
    struct key_hash_t {
        std::size_t operator()(const std::pair<std::uint32_t, std::uint64_t>& key) const noexcept;
    };

    std::unordered_map<std::pair<std::uint32_t, std::uint64_t>, std::uint64_t, key_hash_t> indexes;
};

/// The stream pair of every timeline view index under the machine's timeline directory: stream 0
/// holds the definitions, stream 1 the jobs.
class db_stream_registry_t {
public:
    struct entry_t {
        std::uint64_t definition_sequence = 0;
        capture_db_stream_t definitions;
        std::uint64_t job_sequence = 0;
        capture_db_stream_t jobs;
    };

    db_stream_registry_t(capture_db_root_t& root, std::uint64_t machine_directory) noexcept
        : root(root), machine_directory(machine_directory)
    {
    }

    /// The index's entry, or null before its first record.
    entry_t* find(std::uint64_t view_index) noexcept;

    /// Creates the index's directory and its two streams, in this order; an index whose streams
    /// exist already is the assertion failure "inserted".
    entry_t& get_or_create(std::uint64_t view_index);

    [[nodiscard]] std::uint64_t directory() const noexcept { return machine_directory; }

private:
    capture_db_root_t& root;
    std::uint64_t machine_directory;
    std::unordered_map<std::uint64_t, entry_t> entries;
};

/// Writes a timeline record into one of an entry's streams, indexed (key0, key1).
void write_timeline_record(capture_db_stream_t& stream, std::int64_t key0, std::uint64_t key1,
                           const timeline_record_t& record);

/// The timeline streams of one machine (key 6): one stream pair per (view uid, process utid),
/// created on the pair's first record. Definitions are indexed at -1, jobs at their (start) time;
/// each stream numbers its records from 0.
class db_cam_event_streams_t {
public:
    /// Creates directory 6 and the machine's directory below it.
    explicit db_cam_event_streams_t(capture_db_root_t& root, std::uint64_t machine = 0);

    /// A view or track definition (tags 0 and 1).
    void write_definition(std::uint32_t view_uid, std::uint64_t process_utid, const timeline_record_t& record);

    /// A job, job start, job stop or job dependencies record (tags 2 to 5) at time t.
    void write_job_record(std::int64_t t, std::uint32_t view_uid, std::uint64_t process_utid,
                          const timeline_record_t& record);

    [[nodiscard]] std::uint64_t machine_directory() const noexcept { return registry.directory(); }

private:
    db_stream_registry_t::entry_t& streams_of(std::uint32_t view_uid, std::uint64_t process_utid);

    cam_uid_index_t view_index;
    db_stream_registry_t registry;
};

}
