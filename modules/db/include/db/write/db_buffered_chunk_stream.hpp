#pragma once

#include "db/write/db_chunk_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace corvane::db::write {

/// Where a committed record lies in data.db.
struct db_record_location_t {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    friend bool operator==(const db_record_location_t&, const db_record_location_t&) = default;
};

/// The chunk sizes a creator asks for: 1 MiB for a stream's own buffer, 32 MiB for the buffers
/// shared by many streams (thread streams, per-directory streams).
inline constexpr std::uint64_t small_chunk_buffer_size = 1024 * 1024;
inline constexpr std::uint64_t large_chunk_buffer_size = 32 * 1024 * 1024;

/// Collects records of data.db in memory and writes them a whole chunk at a time into a region
/// reserved in the file. A record's position is known as soon as it is committed. Used by one
/// thread at a time; only its calls into the chunk stream take the chunk stream's lock.
template <typename Strategy, typename ChunkStream = db_chunk_stream_t<Strategy>>
class db_buffered_chunk_stream_t {
public:
    db_buffered_chunk_stream_t(std::shared_ptr<ChunkStream> chunk_stream, std::uint64_t minimum_buffer_size);
    /// Writes what is buffered (a pending allocation is dropped) and releases the chunk stream;
    /// a failure is recorded in the chunk stream, which reports it when closed.
    ~db_buffered_chunk_stream_t();

    db_buffered_chunk_stream_t(const db_buffered_chunk_stream_t&) = delete;
    db_buffered_chunk_stream_t& operator=(const db_buffered_chunk_stream_t&) = delete;

    /// A writable span of exactly n zero bytes at the end of the buffer; the caller encodes a
    /// record of at most n bytes into it and then calls `commit`.
    std::span<std::byte> allocate(std::uint64_t n);

    /// Ends the pending allocation, of which the last `unused` bytes are given back. The caller
    /// may have written up to `encoder_spill_bytes` of them (a word stored past the record's
    /// end), which are cleared; it leaves the rest as `allocate` gave them (zero), which a build
    /// with assertions checks.
    db_record_location_t commit(std::uint64_t unused);

    static constexpr std::uint64_t encoder_spill_bytes = 16;

    /// Gives back the whole pending allocation, whatever was written into it (an encoder that
    /// threw); no-op without one.
    void abandon_allocation();

    /// Adds a complete, already encoded record.
    db_record_location_t append(std::span<const std::byte> record);

    /// Where a record of at most `bound` bytes may be encoded in place and then added with
    /// `append_encoded`: the buffer's end, when the record fits there and in the reservation
    /// without ending it; nullptr otherwise (the caller then uses `append`). The encoder may write
    /// all `bound` bytes. Inline, with `append_encoded`: small records are added one by one and
    /// are not copied from a buffer their encoder has just stored into word by word.
    std::byte* append_room(std::size_t bound) noexcept
    {
        if (used + bound < room_limit) [[likely]] {
            return storage.get() + used;
        }
        return append_room_anew(bound);
    }

    /// Adds the n bytes encoded at what `append_room(bound)` gave (n <= bound).
    db_record_location_t append_encoded(std::size_t n, std::size_t bound)
    {
        const db_record_location_t location{reservation->offset + written + used, n};
        // Bytes past the record up to the bound may hold what the encoder spilled.
        clean_from = std::max(clean_from, used + bound);
        used += n;
        zero_end = used;
        if (used >= part_size) {
            write_part_if_large();
        }
        return location;
    }

    /// Writes the buffered chunk now and drops the reservation; a pending allocation is dropped.
    void flush();

    std::uint64_t buffer_size() const noexcept { return chunk_buffer_size; }
    const std::shared_ptr<ChunkStream>& chunk_stream() const noexcept { return chunks; }

private:
    struct free_deleter_t {
        void operator()(std::byte* bytes) const noexcept;
    };

    std::span<const std::byte> buffered() const noexcept { return {storage.get(), used}; }
    /// Ends the reservation with what is buffered.
    void write_buffer();
    /// Writes a large buffer into the reservation ahead of its end, so that only a small part
    /// of a large chunk is held (and touched) in memory at once.
    void write_part_if_large();
    void grow_to(std::size_t needed);
    /// Makes the bytes from `used` up to `end` zero, clearing only those not known to be zero.
    void zero_up_to(std::size_t end) noexcept;
    void set_used(std::size_t n) noexcept;
    db_record_location_t commit_allocation(std::uint64_t unused, bool tail_untouched);
    /// append_room past its limit: the limit is worked out again, and then says.
    std::byte* append_room_anew(std::size_t bound) noexcept;

    std::shared_ptr<ChunkStream> chunks;
    // Zeroed by the kernel when new, so a fresh buffer is never cleared by hand; afterwards each
    // byte is cleared once before it is handed out again, rather than once per allocation that
    // covers it (an allocation's bound is mostly given back and covered by the next one).
    std::unique_ptr<std::byte[], free_deleter_t> storage;
    std::size_t capacity = 0;
    std::size_t used = 0;
    // Bytes [used, zero_end) and [clean_from, capacity) are zero.
    std::size_t zero_end = 0;
    std::size_t clean_from = 0;
    // The bytes of the reservation already written ahead of the buffered ones.
    std::uint64_t written = 0;
    // A buffer this full is written into its reservation before the reservation is full.
    static constexpr std::size_t part_size = 1024 * 1024;
    std::optional<db_chunk_reservation_t> reservation;
    std::uint64_t allocate_length = 0;
    // append_room's one comparison: a record of up to `bound` bytes may be encoded in place when
    // used + bound is below this, the least of the capacity plus one and the reservation's room
    // (0 without a reservation or with an allocation pending). It is worked out when append_room
    // finds no room; whatever takes room away (an allocation, a written part, the end of the
    // reservation) sets it to 0 first.
    std::size_t room_limit = 0;
    std::uint64_t chunk_buffer_size;
};

extern template class db_buffered_chunk_stream_t<single_threaded_writer_strategy_t>;
extern template class db_buffered_chunk_stream_t<multi_threaded_writer_strategy_t>;

}
