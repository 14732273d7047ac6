#pragma once

#include "db/codec/db_metadata_record.hpp"
#include "db/codec/l0_index_entry.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvane::db::read {

class db_page_mmap_file_t;

using id_map_t = std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, std::uint64_t>>;

/// The decoded index.db.
struct db_metadata_file_t {
    /// parent id -> (key -> directory id)
    id_map_t directories;
    /// parent id -> (key -> stream id)
    id_map_t streams;
    /// stream id -> its L0 entries, sorted (first key, last key, block offset)
    std::unordered_map<std::uint64_t, std::vector<l0_index_entry_t>> l0_index;
    /// stream id -> its record references in file order
    std::unordered_map<std::uint64_t, std::vector<db_record_reference_t>> references;
};

/// Whether the path is a regular, non-empty file that begins with the index.db header. Only an
/// error while mapping an existing file escapes.
bool is_valid_db_metadata_file(const boost::filesystem::path& path);

/// Decodes and checks all of index.db: a bad header or an unknown record tag is codec error 9
/// (invalid_db_metadata_file); every other breach of the tree rules is an assertion failure.
db_metadata_file_t decode_db_metadata_file(const db_page_mmap_file_t& file);
db_metadata_file_t decode_db_metadata_file(std::span<const std::byte> bytes);

}
