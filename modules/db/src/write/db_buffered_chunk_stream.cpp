/*
 * Gathers records in a memory buffer and writes them into ranges reserved from a chunk stream,
 * returning the file location of a record before its bytes need to be written. A record comes in
 * through append, which copies it, or through allocate and commit, which let the caller encode in
 * place. Its position is the reservation's offset plus `written`, the bytes already sent out, plus
 * its place in the buffer. One allocation can be open at a time, and flush or the destructor
 * writes the remainder.
 */
#include "db/write/db_buffered_chunk_stream.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace corvane::db::write {

// The storage comes from calloc, so it must go back through free and not delete[].
template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::free_deleter_t::operator()(std::byte* bytes) const noexcept
{
    std::free(bytes);
}

template <typename Strategy, typename ChunkStream>
db_buffered_chunk_stream_t<Strategy, ChunkStream>::db_buffered_chunk_stream_t(std::shared_ptr<ChunkStream> chunk_stream,
                                                                              std::uint64_t minimum_buffer_size)
    : chunks(std::move(chunk_stream))
{
    CORVANE_CHECK(chunks != nullptr);
    const std::uint64_t alignment_size = chunks->alignment();
    CORVANE_CHECK(alignment_size > 0);
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 6 & 5 is 4.
    if ((alignment_size & (alignment_size - 1)) != 0) {
        CORVANE_FAIL("alignment_size must be a power of two");
    }
    chunk_buffer_size = std::max(alignment_size, minimum_buffer_size);
    grow_to(static_cast<std::size_t>(chunk_buffer_size));
}

// A destructor must not throw, so a failed last write is logged and marked on the chunk stream
// instead. Call flush() first to receive the exception.
template <typename Strategy, typename ChunkStream>
db_buffered_chunk_stream_t<Strategy, ChunkStream>::~db_buffered_chunk_stream_t()
{
    try {
        flush();
    }
    catch (const std::exception& e) {
        chunks->mark_failed();
        CORVANE_LOG(error) << "Failed to write the last chunk of a database file: " << e.what();
    }
}

template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::grow_to(std::size_t needed)
{
    if (capacity >= needed) {
        return;
    }
    // At least doubling keeps the copying cost low over many appends. Pointers into the old
    // storage become invalid.
    const std::size_t grown = std::max({2 * capacity, static_cast<std::size_t>(chunk_buffer_size), needed});
    std::unique_ptr<std::byte[], free_deleter_t> bigger(static_cast<std::byte*>(std::calloc(grown, 1)));
    if (bigger == nullptr) {
        throw std::bad_alloc();
    }
    if (used > 0) {
        std::memcpy(bigger.get(), storage.get(), used);
    }
    storage = std::move(bigger);
    capacity = grown;
    // Past the copied bytes the calloc memory is still zero and untouched.
    zero_end = used;
    clean_from = used;
}

// Works out room_limit again and returns a place for up to `bound` bytes, or null when append must
// be used. The end must stay within capacity and strictly below the reservation's end, because
// filling it exactly has to write the chunk. With capacity 4096, a reservation of 8192 and 5000
// written, the limit is 3192: at 3000 used, 191 bytes fit and 192 do not.
template <typename Strategy, typename ChunkStream>
std::byte* db_buffered_chunk_stream_t<Strategy, ChunkStream>::append_room_anew(std::size_t bound) noexcept
{
    room_limit = 0;
    if (reservation && allocate_length == 0 && reservation->size > written) {
        room_limit = static_cast<std::size_t>(std::min<std::uint64_t>(capacity + 1, reservation->size - written));
    }
    return used + bound < room_limit ? storage.get() + used : nullptr;
}

template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::zero_up_to(std::size_t end) noexcept
{
    if (end <= zero_end) {
        return;
    }
    // Old data can lie between zero_end and clean_from, while from clean_from on the memory has
    // not been touched since calloc. With zero_end 0, clean_from 100 and end 150, just the first
    // 100 bytes are cleared.
    if (zero_end < clean_from) {
        std::memset(storage.get() + zero_end, 0, std::min(end, clean_from) - zero_end);
    }
    zero_end = end;
}

template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::set_used(std::size_t n) noexcept
{
    used = n;
    zero_end = std::max(zero_end, n);
    clean_from = std::max(clean_from, n);
}

template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::write_buffer()
{
    CORVANE_CHECK(reservation.has_value());
    chunks->write_reserved(*reservation, written, {}, buffered());
    used = 0;
    // The written bytes remain in storage, so later allocations have to clear them; clean_from
    // stays as it is for the same reason.
    zero_end = 0;
    written = 0;
    reservation.reset();
    room_limit = 0;
}

// Sends the buffer out early but keeps the reservation open. Adding to `written` what `used` loses
// leaves the positions of later records unchanged.
template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::write_part_if_large()
{
    if (used < part_size || !reservation) {
        return;
    }
    chunks->write_part(*reservation, written, buffered());
    written += used;
    used = 0;
    zero_end = 0;
    room_limit = 0;
}

template <typename Strategy, typename ChunkStream>
std::span<std::byte> db_buffered_chunk_stream_t<Strategy, ChunkStream>::allocate(std::uint64_t n)
{
    CORVANE_CHECK(allocate_length == 0);
    if (n == 0) {
        return {};
    }
    // If the request does not fit, the current chunk is finished first. The new allocation then
    // starts without a reservation, which commit_allocation makes once the real length is known.
    if (reservation && reservation->size < written + used + n) {
        write_buffer();
    }
    const std::size_t start = used;
    const std::size_t end = start + static_cast<std::size_t>(n);
    grow_to(end);
    zero_up_to(end);
    set_used(end);
    allocate_length = n;
    room_limit = 0;
    return {storage.get() + start, static_cast<std::size_t>(n)};
}

// `n` is the number of unused bytes given back from the end of the allocation, not the record's
// length.
template <typename Strategy, typename ChunkStream>
db_record_location_t db_buffered_chunk_stream_t<Strategy, ChunkStream>::commit(std::uint64_t n)
{
    return commit_allocation(n, true);
}

// Gives the whole allocation back. The caller may have written anywhere in it, so the tail is not
// taken to be zero.
template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::abandon_allocation()
{
    if (allocate_length > 0) {
        (void)commit_allocation(allocate_length, false);
    }
}

template <typename Strategy, typename ChunkStream>
db_record_location_t db_buffered_chunk_stream_t<Strategy, ChunkStream>::commit_allocation(std::uint64_t n,
                                                                                         bool tail_untouched)
{
    CORVANE_CHECK(allocate_length > 0);
    CORVANE_CHECK(allocate_length >= n);
    // With 200 bytes buffered before an allocation of 100, of which 30 come back, a is 100, b is
    // 300 and d is 270. If 1000 bytes went out earlier, the record starts at 1200, is 70 long and
    // the total is 1270.
    const std::uint64_t a = allocate_length;
    const std::uint64_t b = used;
    const std::uint64_t d = b - n;
    if (tail_untouched) {
        // Encoders that store a word at a time may spill a few bytes past the record's end.
        const std::uint64_t spilled = std::min<std::uint64_t>(n, encoder_spill_bytes);
        std::memset(storage.get() + d, 0, static_cast<std::size_t>(spilled));
#ifndef NDEBUG
        // The next allocation hands the rest out again without clearing it.
        CORVANE_CHECK(std::all_of(storage.get() + d + spilled, storage.get() + b,
                                  [](std::byte x) { return x == std::byte{0}; }));
#endif
    }
    used = static_cast<std::size_t>(d);
    if (!tail_untouched) {
        // Makes the next allocation clear these bytes again.
        zero_end = used;
    }
    allocate_length = 0;
    // Positions count from the reservation's start, which includes what went out already.
    const std::uint64_t start = written + b - a;
    const std::uint64_t length = a - n;
    const std::uint64_t total = written + d;
    if (total == 0) {
        return {0, 0};
    }
    if (!reservation) {
        reservation = chunks->reserve(total, std::max(chunk_buffer_size, total));
    }
    if (total < reservation->size) {
        const db_record_location_t location{reservation->offset + start, length};
        write_part_if_large();
        return location;
    }
    // Saved first, because write_buffer drops the reservation.
    const std::uint64_t offset = reservation->offset;
    write_buffer();
    return {offset + start, length};
}

template <typename Strategy, typename ChunkStream>
db_record_location_t db_buffered_chunk_stream_t<Strategy, ChunkStream>::append(std::span<const std::byte> record)
{
    CORVANE_CHECK(allocate_length == 0);
    const std::uint64_t n = record.size();
    if (n == 0) {
        return {0, 0};
    }
    if (!reservation) {
        const std::uint64_t needed = used + n;
        reservation = chunks->reserve(needed, std::max(chunk_buffer_size, needed));
    }
    // Too little room left: the chunk is finished with what it holds and the record opens a new
    // one, so it is never split between reservations.
    if (reservation->size < written + used + n) {
        write_buffer();
        reservation = chunks->reserve(n, std::max(chunk_buffer_size, n));
    }
    const std::uint64_t old_length = written + used;
    // A record that ends exactly at the reservation's end goes out together with the buffered
    // bytes, without being copied into the buffer first.
    if (old_length + n == reservation->size) {
        const db_chunk_written_t placed = chunks->write_reserved(*reservation, written, buffered(), record);
        used = 0;
        zero_end = 0;
        written = 0;
        reservation.reset();
        room_limit = 0;
        return {placed.offset + old_length, n};
    }
    grow_to(used + static_cast<std::size_t>(n));
    std::memcpy(storage.get() + used, record.data(), record.size());
    set_used(used + static_cast<std::size_t>(n));
    const db_record_location_t location{reservation->offset + old_length, n};
    write_part_if_large();
    return location;
}

// An open allocation is discarded, not written; records committed or appended before it are kept.
template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::flush()
{
    abandon_allocation();
    if (reservation) {
        write_buffer();
    }
    used = 0;
    zero_end = 0;
    written = 0;
    reservation.reset();
    room_limit = 0;
}

template class db_buffered_chunk_stream_t<single_threaded_writer_strategy_t>;
template class db_buffered_chunk_stream_t<multi_threaded_writer_strategy_t>;

}
