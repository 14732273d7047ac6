#pragma once

#include "db/write/db_chunk_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::db::write {

/// index.db: a chunk stream with alignment 1 whose first append is the 24-byte header; the
/// metadata records follow back to back.
template <typename Strategy, typename ChunkStream = db_chunk_stream_t<Strategy>>
class db_metadata_file_t {
public:
    explicit db_metadata_file_t(boost::nowide::ofstream output);

    /// Appends one encoded record (under the file's lock in the multi-threaded strategy).
    std::uint64_t append(std::span<const std::byte> record) { return chunks.append(record); }

    /// Flushes and closes index.db; codec error 0 when any write failed.
    void close() { chunks.close(); }
    void mark_failed() noexcept { chunks.mark_failed(); }

    std::uint64_t file_end() const { return chunks.file_end(); }

private:
    ChunkStream chunks;
};

extern template class db_metadata_file_t<single_threaded_writer_strategy_t>;
extern template class db_metadata_file_t<multi_threaded_writer_strategy_t>;

}
