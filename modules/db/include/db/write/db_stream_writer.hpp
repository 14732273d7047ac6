#pragma once

#include "db/codec/l1_index_entry.hpp"
#include "db/write/db_buffered_chunk_stream.hpp"
#include "db/write/db_metadata_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::db::write {

/// The writer of one indexed stream: places records through its buffered chunk stream, collects
/// their L1 entries and writes them as L1 blocks (in data.db) with one l0_index record each (in
/// index.db) when a block is large enough or spans enough key0. `Entry` is the four-field entry
/// of the capture database or the five-field entry of the report databases.
template <typename Strategy, typename Entry = l1_index_entry_t>
class db_stream_writer_t {
public:
    using metadata_file_type = db_metadata_file_t<Strategy>;
    using buffered_chunk_stream_type = db_buffered_chunk_stream_t<Strategy>;
    using chunk_stream_type = db_chunk_stream_t<Strategy>;

    db_stream_writer_t(std::shared_ptr<metadata_file_type> metadata_file,
                       std::shared_ptr<buffered_chunk_stream_type> records,
                       std::shared_ptr<chunk_stream_type> data,
                       std::uint64_t stream_id);
    db_stream_writer_t(db_stream_writer_t&& other) noexcept;
    /// Writes this writer's last block before taking over the other's stream.
    db_stream_writer_t& operator=(db_stream_writer_t&& other) noexcept;
    /// Writes the last block, then releases the files; a write failure is recorded in the files
    /// and reported when the root is closed.
    ~db_stream_writer_t();

    /// Indexes a record that the caller already committed or appended. Inline: the most frequent
    /// records are indexed one by one, from entries their writers build in registers.
    void push(const Entry& entry)
    {
        if (pending.empty()) {
            sorted = true;
            min_key0 = entry.key0;
            max_key0 = entry.key0;
        }
        else if (sorted && entry_less(pending.back(), entry)) [[likely]] {
            // Entries in order have key0 that never fall: the first is the least, the new one
            // the greatest.
            max_key0 = entry.key0;
        }
        else {
            sorted = false;
            min_key0 = std::min(min_key0, entry.key0);
            max_key0 = std::max(max_key0, entry.key0);
        }
        pending.push_back(entry);

        constexpr std::uint64_t entry_bytes = 8 * Entry::field_count;
        static_assert(max_block_bytes > min_spanning_block_bytes);
        const std::uint64_t n = pending.size();
        // A block as large as the size limit is past the spanning one too, so the span is looked
        // at only past that.
        if (n > min_spanning_block_bytes / entry_bytes) {
            // max >= min, so the unsigned difference is the exact span even across the whole range.
            const std::uint64_t span = static_cast<std::uint64_t>(max_key0) - static_cast<std::uint64_t>(min_key0);
            if (n >= max_block_bytes / entry_bytes || span > max_block_key0_span) {
                close_block();
            }
        }
    }

    /// Allocates `bound` bytes, lets `encode` fill them (it returns the unused rest), commits and
    /// indexes the record.
    template <typename Encode>
        requires(Entry::field_count == 4)
    void write_record(std::int64_t key0, std::uint64_t key1, std::size_t bound, Encode&& encode)
    {
        const auto location = encode_record(bound, encode);
        push(Entry{key0, key1, location.offset, location.length});
    }

    template <typename Encode>
        requires(Entry::field_count == 5)
    void write_record(std::int64_t key0, std::uint64_t key1, std::size_t bound, Encode&& encode, std::uint64_t value)
    {
        const auto location = encode_record(bound, encode);
        push(Entry{key0, key1, location.offset, location.length, value});
    }

    /// Closes the current block if it holds entries, and gives back the memory of its buffers: a
    /// stream flushed early (its thread exited) may stay open long without writing again.
    void flush();

    std::uint64_t id() const noexcept { return stream_id; }
    buffered_chunk_stream_type& chunk_stream() noexcept { return *records; }
    std::size_t pending_count() const noexcept { return pending.size(); }

private:
    template <typename Encode>
    db_record_location_t encode_record(std::size_t bound, Encode& encode)
    {
        const std::span<std::byte> out = records->allocate(bound);
        std::span<std::byte> rest;
        try {
            rest = encode(out);
        }
        catch (...) {
            records->abandon_allocation();
            throw;
        }
        return records->commit(rest.size());
    }

    // A block closes at 8 MiB of in-memory entries, or past 4 KiB when its key0 span exceeds this.
    static constexpr std::uint64_t max_block_bytes = 8 * 1024 * 1024;
    static constexpr std::uint64_t min_spanning_block_bytes = 4096;
    static constexpr std::uint64_t max_block_key0_span = 1'000'000;

    void close_block();
    void sort_pending();
    void release() noexcept;

    std::shared_ptr<metadata_file_type> metadata;
    std::shared_ptr<buffered_chunk_stream_type> records;
    std::shared_ptr<chunk_stream_type> data;
    // Sized for the largest block encoded so far and never cleared: only its front is written.
    std::vector<std::byte> block;
    std::vector<Entry> pending;
    std::int64_t min_key0 = 0;
    std::int64_t max_key0 = 0;
    bool sorted = true;
    std::uint64_t stream_id = 0;
};

extern template class db_stream_writer_t<single_threaded_writer_strategy_t, l1_index_entry_t>;
extern template class db_stream_writer_t<single_threaded_writer_strategy_t, l1_value_index_entry_t>;
extern template class db_stream_writer_t<multi_threaded_writer_strategy_t, l1_index_entry_t>;
extern template class db_stream_writer_t<multi_threaded_writer_strategy_t, l1_value_index_entry_t>;

}
