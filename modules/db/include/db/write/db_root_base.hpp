#pragma once

#include "db/codec/l1_index_entry.hpp"
#include "db/write/db_buffered_chunk_stream.hpp"
#include "db/write/db_chunk_stream.hpp"
#include "db/write/db_lock_strategy.hpp"
#include "db/write/db_metadata_file.hpp"
#include "db/write/db_stream_writer.hpp"

#include <boost/nowide/fstream.hpp>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace corvane::db::write {

/// What every write root does whatever its first-level key type: owns both files, hands out ids
/// from 2 upward (directories and streams share the counter) and appends a hierarchy record for
/// every new directory and stream.
template <typename Strategy>
class db_root_core_t {
public:
    using strategy_type = Strategy;
    using chunk_stream_type = db_chunk_stream_t<Strategy>;
    using buffered_chunk_stream_type = db_buffered_chunk_stream_t<Strategy>;
    using metadata_file_type = db_metadata_file_t<Strategy>;
    using id_map_t = std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, std::uint64_t>>;

    /// Both streams were opened by the caller in binary, truncating mode on a fresh folder.
    db_root_core_t(boost::nowide::ofstream data_db, boost::nowide::ofstream index_db);
    ~db_root_core_t();

    db_root_core_t(const db_root_core_t&) = delete;
    db_root_core_t& operator=(const db_root_core_t&) = delete;

    /// The directory with this key under the parent, created (and its hierarchy record written)
    /// when absent. The parent is not checked: a wrong one makes the database fail when read.
    std::uint64_t get_or_create_directory(std::uint64_t parent, std::uint64_t key);

    /// A new stream id under the directory, with its hierarchy record; a key is used once.
    std::uint64_t create_stream_id(std::uint64_t directory, std::uint64_t key);

    /// The calling thread's buffered chunk stream (single-threaded: the root's one stream).
    std::shared_ptr<buffered_chunk_stream_type> get_thread_chunk_stream();

    std::shared_ptr<buffered_chunk_stream_type> make_buffered_chunk_stream(std::uint64_t minimum_buffer_size) const;

    const std::shared_ptr<chunk_stream_type>& data_chunk_stream() const noexcept { return data_stream; }
    const std::shared_ptr<metadata_file_type>& metadata_file() const noexcept { return metadata; }

    /// Writes the thread streams' last chunks and closes both files; throws codec error 0 when
    /// any write of the database failed, so that it is never marked complete. Every stream writer,
    /// directory handle and keyed map must be gone before.
    void close();

    /// Creates a stream under a directory handle: it writes into the handle's shared buffered
    /// chunk stream when it carries one, otherwise into a 1 MiB stream of its own.
    template <typename Entry = l1_index_entry_t, typename Handle>
    db_stream_writer_t<Strategy, Entry> create_stream(const Handle& directory, std::uint64_t key)
    {
        const std::uint64_t id = create_stream_id(directory.id(), key);
        auto records = directory.shared_chunk_stream();
        if (records == nullptr) {
            records = make_buffered_chunk_stream(small_chunk_buffer_size);
        }
        return db_stream_writer_t<Strategy, Entry>(metadata, std::move(records), data_stream, id);
    }

private:
    void append_hierarchy(std::uint64_t parent, std::uint64_t key, bool stream, std::uint64_t id);

    typename Strategy::mutex_type lock;
    id_map_t directories;
    id_map_t streams;
    std::shared_ptr<chunk_stream_type> data_stream;
    std::shared_ptr<metadata_file_type> metadata;
    typename Strategy::template thread_streams_t<buffered_chunk_stream_type> thread_streams;
    std::uint64_t next_id;
};

extern template class db_root_core_t<single_threaded_writer_strategy_t>;
extern template class db_root_core_t<multi_threaded_writer_strategy_t>;

/// The write root of a database whose first directory level is keyed by `Key` (the capture
/// database: db_root_type_key_t).
template <typename Key, typename Strategy>
class db_root_base_t : public db_root_core_t<Strategy> {
public:
    using key_type = Key;
    using db_root_core_t<Strategy>::db_root_core_t;
    using db_root_core_t<Strategy>::get_or_create_directory;

    /// A first-level directory, under the root.
    std::uint64_t get_or_create_directory(Key key)
    {
        return this->get_or_create_directory(0, static_cast<std::uint64_t>(key));
    }
};

}
