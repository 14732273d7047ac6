#pragma once

#include "db/codec/db_metadata_record.hpp"
#include "db/codec/l1_index_entry.hpp"
#include "db/write/db_buffered_chunk_stream.hpp"

#include "core/assertion_failure.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace corvane::db::write {

/// A handle on one directory (or stream) of a write root. Records that are referenced rather
/// than indexed are allocated in `chunk_stream()` (the creating thread's stream) and tied to the
/// entry with `write_record_reference`. A directory handle may carry one buffered chunk stream
/// shared by every stream created through it. Used by one thread at a time.
template <typename Root, typename Key = std::uint64_t>
class db_stream_base_t {
public:
    using root_type = Root;
    using key_type = Key;
    using buffered_chunk_stream_type = typename Root::buffered_chunk_stream_type;
    using metadata_file_type = typename Root::metadata_file_type;

    db_stream_base_t(Root& root, std::uint64_t id, std::shared_ptr<buffered_chunk_stream_type> shared_stream = nullptr)
        : db_stream_base_t(root, id, root.get_thread_chunk_stream(), std::move(shared_stream))
    {
    }

    db_stream_base_t(Root& root,
                     std::uint64_t id,
                     std::shared_ptr<buffered_chunk_stream_type> thread_stream,
                     std::shared_ptr<buffered_chunk_stream_type> shared_stream)
        : owner(root),
          entry_id(id),
          metadata(root.metadata_file()),
          records(std::move(thread_stream)),
          shared(std::move(shared_stream))
    {
    }

    std::uint64_t id() const noexcept { return entry_id; }
    Root& root() const noexcept { return owner; }
    buffered_chunk_stream_type& chunk_stream() const noexcept { return *records; }
    const std::shared_ptr<buffered_chunk_stream_type>& shared_chunk_stream() const noexcept { return shared; }

    /// A child directory of this one.
    db_stream_base_t child_directory(Key key) const
    {
        return db_stream_base_t(owner, owner.get_or_create_directory(entry_id, static_cast<std::uint64_t>(key)));
    }

    template <typename Entry = l1_index_entry_t>
    auto create_stream(Key key) const
    {
        return owner.template create_stream<Entry>(*this, static_cast<std::uint64_t>(key));
    }

    /// Commits the record allocated in `chunk_stream()` (its last `unused` bytes are given back)
    /// and appends a record_reference record for it. The kind must be below 64.
    db_record_location_t write_record_reference(std::uint8_t kind, std::uint64_t unused)
    {
        CORVANE_CHECK(kind < record_reference_kind_limit);
        const db_record_location_t location = records->commit(unused);
        metadata->append(codec::encode_record_reference_record(entry_id, kind, location.offset, location.length).bytes());
        return location;
    }

private:
    Root& owner;
    std::uint64_t entry_id;
    std::shared_ptr<metadata_file_type> metadata;
    std::shared_ptr<buffered_chunk_stream_type> records;
    std::shared_ptr<buffered_chunk_stream_type> shared;
};

}
