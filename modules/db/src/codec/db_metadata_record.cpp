/*
 * Encodes the metadata records of the index file and recognises that file's header. Each encoder
 * starts a builder with the maximum size of its record, streams the tag and fields through the
 * codec's write overloads, and returns the buffer with the size used. Field order and each field's
 * C++ type decide the bytes.
 */
#include "db/codec/db_metadata_record.hpp"

#include "db/codec/codec.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>

namespace corvane::db {

bool has_index_file_header(std::span<const std::byte> bytes) noexcept
{
    // The bytes after the first 17 must be present but may hold anything.
    constexpr std::size_t checked = 17;
    return bytes.size() >= index_file_header_size &&
           std::equal(bytes.begin(), bytes.begin() + checked, index_file_header.begin());
}

}

namespace corvane::db::codec {
namespace {

class record_builder_t {
public:
    explicit record_builder_t(std::size_t limit) : rest(result.scratch.data(), limit) {}

    template <typename T>
    record_builder_t& operator<<(T value)
    {
        rest = write(rest, value);
        return *this;
    }

    encoded_metadata_record_t done(std::size_t limit)
    {
        // Must be the constructor's limit: with 50 given and 38 left, the size is 12.
        result.size = limit - rest.size();
        return result;
    }

private:
    // Declared before `rest`, which is initialised to point into this buffer; in a copied builder
    // it would still point into the original.
    encoded_metadata_record_t result;
    output_span_t rest;
};

}

encoded_metadata_record_t encode_hierarchy_record(std::uint64_t parent,
                                                  std::uint64_t key,
                                                  db_metadata_entry_type_t type,
                                                  std::uint64_t id)
{
    record_builder_t b(max_hierarchy_record_size);
    b << db_metadata_record_tag_t::hierarchy << parent << key << static_cast<std::uint64_t>(type) << id;
    return b.done(max_hierarchy_record_size);
}

encoded_metadata_record_t encode_l0_index_record(std::uint64_t stream_id, const l0_index_entry_t& entry)
{
    record_builder_t b(max_l0_index_record_size);
    b << db_metadata_record_tag_t::l0_index << stream_id << entry.first.key0 << entry.first.key1
      << entry.last.key0 << entry.last.key1 << entry.l1_offset.offset << entry.l1_offset.size;
    return b.done(max_l0_index_record_size);
}

encoded_metadata_record_t encode_record_reference_record(std::uint64_t stream_id,
                                                         std::uint64_t kind,
                                                         std::uint64_t offset,
                                                         std::uint64_t length)
{
    // Checked before the cast to one byte below, where a kind of 256 would otherwise become 0.
    CORVANE_CHECK(kind < record_reference_kind_limit);
    record_builder_t b(max_record_reference_record_size);
    b << db_metadata_record_tag_t::record_reference << stream_id << static_cast<std::uint8_t>(kind)
      << offset << length;
    return b.done(max_record_reference_record_size);
}

}
