#pragma once

#include "db/codec/l0_index_entry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::db {

/// Record kinds of index.db; the tag is the record's first byte.
enum class db_metadata_record_tag_t : std::uint8_t {
    padding = 0,
    hierarchy = 1,
    l0_index = 2,
    record_reference = 3,
};

enum class db_metadata_entry_type_t : std::uint8_t {
    directory = 0,
    stream = 1,
};

/// A record of data.db tied to a stream without an L1 index; the kind is the writer's own.
struct db_record_reference_t {
    std::uint64_t kind = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend bool operator==(const db_record_reference_t&, const db_record_reference_t&) = default;
};

/// Id 0 is the root directory, id 1 the metadata itself; entries are numbered from 2.
inline constexpr std::uint64_t root_id = 0;
inline constexpr std::uint64_t metadata_id = 1;
inline constexpr std::uint64_t first_entry_id = 2;

/// The kind byte is written raw but read as a packed integer; both agree below 64 only.
inline constexpr std::uint64_t record_reference_kind_limit = 64;

inline constexpr std::size_t index_file_header_size = 24;

/// "10mrtSbD", 920 little-endian, then 0, 1, 8, 8, 8 and seven zero bytes.
inline constexpr std::array<std::byte, index_file_header_size> index_file_header = {
    std::byte{'1'}, std::byte{'0'}, std::byte{'m'}, std::byte{'r'}, std::byte{'t'}, std::byte{'S'},
    std::byte{'b'}, std::byte{'D'}, std::byte{0x98}, std::byte{0x03}, std::byte{0x00}, std::byte{0x00},
    std::byte{0},   std::byte{1},   std::byte{8},   std::byte{8},   std::byte{8},   std::byte{0},
    std::byte{0},   std::byte{0},   std::byte{0},   std::byte{0},   std::byte{0},   std::byte{0}};

/// True when the bytes are at least a header long and bytes 0 to 16 are the header's; bytes 17
/// to 23 are not looked at.
bool has_index_file_header(std::span<const std::byte> bytes) noexcept;

}

namespace corvane::db::codec {

/// One encoded metadata record, built in a scratch area of the record kind's largest size.
struct encoded_metadata_record_t {
    std::array<std::byte, 75> scratch{};
    std::size_t size = 0;

    std::span<const std::byte> bytes() const noexcept { return {scratch.data(), size}; }
};

inline constexpr std::size_t max_hierarchy_record_size = 40;
inline constexpr std::size_t max_l0_index_record_size = 75;
inline constexpr std::size_t max_record_reference_record_size = 45;

encoded_metadata_record_t encode_hierarchy_record(std::uint64_t parent,
                                                  std::uint64_t key,
                                                  db_metadata_entry_type_t type,
                                                  std::uint64_t id);
encoded_metadata_record_t encode_l0_index_record(std::uint64_t stream_id, const l0_index_entry_t& entry);
/// The kind must be below 64 (assertion).
encoded_metadata_record_t encode_record_reference_record(std::uint64_t stream_id,
                                                         std::uint64_t kind,
                                                         std::uint64_t offset,
                                                         std::uint64_t length);

}
