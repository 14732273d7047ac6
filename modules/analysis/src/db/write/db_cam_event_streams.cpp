/*
 * Stores timeline records in a pair of streams for each combination of view uid and process utid.
 * A write first turns the pair into a small index, then finds the streams registered under that
 * index or creates them in a directory below the machine directory. Definitions and job records go
 * to separate streams with separate sequence counters.
 */
#include "analysis/db/write/db_cam_event_streams.hpp"

#include "db/write/db_stream_base.hpp"

#include "core/assertion_failure.hpp"

#include <functional>

namespace corvane::analysis::db::write {

// A plain XOR would give zero whenever the two hashes are equal; the constant and the shifted view
// hash spread such pairs out.
std::size_t cam_uid_index_t::key_hash_t::operator()(const std::pair<std::uint32_t, std::uint64_t>& key) const noexcept
{
    const std::size_t view = std::hash<std::uint32_t>{}(key.first);
    return view ^ (std::hash<std::uint64_t>{}(key.second) + 0x9e3779b97f4a7c15ULL + (view << 6) + (view >> 2));
}

std::uint64_t cam_uid_index_t::index_of(std::uint32_t view_uid, std::uint64_t process_utid)
{
    // The size is read before the insertion, so the first pair gets 1 and the second 2. A repeated
    // pair keeps its index because try_emplace leaves an existing entry alone.
    return indexes.try_emplace({view_uid, process_utid}, indexes.size() + 1).first->second;
}

db_stream_registry_t::entry_t* db_stream_registry_t::find(std::uint64_t view_index) noexcept
{
    const auto it = entries.find(view_index);
    return it == entries.end() ? nullptr : &it->second;
}

// Expects an index that find() does not know: it creates the directory and both streams
// unconditionally, and an index already in entries fails the check.
db_stream_registry_t::entry_t& db_stream_registry_t::get_or_create(std::uint64_t view_index)
{
    const corvane::db::write::db_stream_base_t<capture_db_root_t> directory(
        root, root.get_or_create_directory(machine_directory, view_index));
    capture_db_stream_t definitions = directory.create_stream(0);
    capture_db_stream_t jobs = directory.create_stream(1);
    const auto [it, inserted] = entries.emplace(view_index, entry_t{0, std::move(definitions), 0, std::move(jobs)});
    CORVANE_CHECK(inserted);
    return it->second;
}

void write_timeline_record(capture_db_stream_t& stream, std::int64_t key0, std::uint64_t key1,
                           const timeline_record_t& record)
{
    stream.write_record(key0, key1, max_timeline_record_size(record),
                        [&record](corvane::db::codec::output_span_t out) { return encode_timeline_record(out, record); });
}

db_cam_event_streams_t::db_cam_event_streams_t(capture_db_root_t& root, std::uint64_t machine)
    : registry(root, root.get_or_create_directory(root.get_or_create_directory(db_root_type_key_t::timeline), machine))
{
}

db_stream_registry_t::entry_t& db_cam_event_streams_t::streams_of(std::uint32_t view_uid, std::uint64_t process_utid)
{
    const std::uint64_t index = view_index.index_of(view_uid, process_utid);
    if (db_stream_registry_t::entry_t* entry = registry.find(index)) {
        return *entry;
    }
    return registry.get_or_create(index);
}

void db_cam_event_streams_t::write_definition(std::uint32_t view_uid, std::uint64_t process_utid,
                                              const timeline_record_t& record)
{
    db_stream_registry_t::entry_t& entry = streams_of(view_uid, process_utid);
    // Definitions share the key0 value -1, so the sequence, which starts at 0, is what tells them
    // apart.
    write_timeline_record(entry.definitions, -1, entry.definition_sequence++, record);
}

void db_cam_event_streams_t::write_job_record(std::int64_t t, std::uint32_t view_uid, std::uint64_t process_utid,
                                              const timeline_record_t& record)
{
    db_stream_registry_t::entry_t& entry = streams_of(view_uid, process_utid);
    write_timeline_record(entry.jobs, t, entry.job_sequence++, record);
}

}
