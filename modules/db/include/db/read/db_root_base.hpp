#pragma once

#include "db/codec/db_metadata_record.hpp"
#include "db/codec/l0_index_entry.hpp"
#include "db/codec/l1_index_entry.hpp"
#include "db/read/db_l1_index_iterator.hpp"
#include "db/read/db_metadata_file.hpp"
#include "db/read/db_page_mmap_file.hpp"
#include "db/read/db_stream_index_reader.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::db::read {

/// The children map of `parent` ("parents_it != map.end()" when it has none), then the child
/// under `key` ("result_it != parents_children.end()").
std::uint64_t find_child(const id_map_t& map, std::uint64_t parent, std::uint64_t key);

/// The (key -> id) children of `parent`, empty when it has none.
const std::unordered_map<std::uint64_t, std::uint64_t>& children_of(const id_map_t& map, std::uint64_t parent);

/// The keys of the directories directly under the root, kept as 32-bit values.
std::set<std::uint32_t> first_level_keys_of(const id_map_t& directories);

/// A database opened for reading: the decoded index.db and the mapping of data.db. Immutable;
/// it and the iterators it makes keep the data.db mapping alive.
template <typename Key, typename PageFile = db_page_mmap_file_t>
class db_root_base_t {
public:
    using key_type = Key;

    db_root_base_t(std::shared_ptr<const PageFile> data_file, db_metadata_file_t&& metadata)
        : data(std::move(data_file)),
          directories(std::move(metadata.directories)),
          streams(std::move(metadata.streams)),
          l0_index(std::move(metadata.l0_index)),
          references(std::move(metadata.references)),
          first_level(first_level_keys_of(directories))
    {
    }

    std::uint64_t find_child(std::uint64_t parent, std::uint64_t key) const
    {
        return read::find_child(directories, parent, key);
    }

    /// A first-level directory.
    std::uint64_t find_child(Key key) const { return find_child(root_id, static_cast<std::uint64_t>(key)); }

    const std::set<std::uint32_t>& first_level_keys() const noexcept { return first_level; }

    const std::unordered_map<std::uint64_t, std::uint64_t>& child_directories(std::uint64_t parent) const
    {
        return children_of(directories, parent);
    }

    const std::unordered_map<std::uint64_t, std::uint64_t>& child_streams(std::uint64_t parent) const
    {
        return children_of(streams, parent);
    }

    std::span<const l0_index_entry_t> l0_entries(std::uint64_t stream) const
    {
        const auto it = l0_index.find(stream);
        return it == l0_index.end() ? std::span<const l0_index_entry_t>() : std::span<const l0_index_entry_t>(it->second);
    }

    /// The record references of an entry, in file order.
    std::span<const db_record_reference_t> record_references(std::uint64_t id) const
    {
        const auto it = references.find(id);
        return it == references.end() ? std::span<const db_record_reference_t>()
                                      : std::span<const db_record_reference_t>(it->second);
    }

    /// The stream's entries in entry order; with a window, only the blocks that overlap it.
    template <typename Entry = l1_index_entry_t>
    db_stream_index_reader_t<Entry> read_stream(std::uint64_t stream, std::optional<key0_window_t> window = std::nullopt) const
    {
        return db_stream_index_reader_t<Entry>(make_stream_iterators<Entry>(data, l0_entries(stream), window));
    }

    /// The bytes of a record of data.db.
    std::span<const std::byte> get_span(std::uint64_t offset, std::uint64_t length) const
    {
        return data->get_span(offset, length);
    }

    const std::shared_ptr<const PageFile>& data_file() const noexcept { return data; }
    const id_map_t& directory_map() const noexcept { return directories; }
    const id_map_t& stream_map() const noexcept { return streams; }

private:
    std::shared_ptr<const PageFile> data;
    id_map_t directories;
    id_map_t streams;
    std::unordered_map<std::uint64_t, std::vector<l0_index_entry_t>> l0_index;
    std::unordered_map<std::uint64_t, std::vector<db_record_reference_t>> references;
    std::set<std::uint32_t> first_level;
};

/// Maps and decodes index.db, maps data.db and builds the read root over them.
template <typename Key>
db_root_base_t<Key> open_db_root(const boost::filesystem::path& index_db, const boost::filesystem::path& data_db)
{
    db_metadata_file_t metadata = decode_db_metadata_file(*db_page_mmap_file_t::open(index_db));
    return db_root_base_t<Key>(db_page_mmap_file_t::open(data_db), std::move(metadata));
}

}
