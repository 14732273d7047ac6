#include "db/write/db_buffered_chunk_stream.hpp"

#include "core/assertion_failure.hpp"
#include "core/log_record.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

namespace corvane::db::write {

template <typename Strategy, typename ChunkStream>
db_buffered_chunk_stream_t<Strategy, ChunkStream>::db_buffered_chunk_stream_t(std::shared_ptr<ChunkStream> chunk_stream,
                                                                              std::uint64_t minimum_buffer_size)
    : chunks(std::move(chunk_stream))
{
    CORVANE_CHECK(chunks != nullptr);
    const std::uint64_t alignment_size = chunks->alignment();
    CORVANE_CHECK(alignment_size > 0);
    if ((alignment_size & (alignment_size - 1)) != 0) {
        CORVANE_FAIL("alignment_size must be a power of two");
    }
    chunk_buffer_size = std::max(alignment_size, minimum_buffer_size);
    buffer.reserve(static_cast<std::size_t>(chunk_buffer_size));
}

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
    if (buffer.capacity() < needed) {
        buffer.reserve(std::max({2 * buffer.capacity(), static_cast<std::size_t>(chunk_buffer_size), needed}));
    }
}

template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::write_buffer(std::span<const std::byte> payload)
{
    CORVANE_CHECK(reservation.has_value());
    chunks->write_reserved(*reservation, {}, payload);
    buffer.clear();
    reservation.reset();
}

template <typename Strategy, typename ChunkStream>
std::span<std::byte> db_buffered_chunk_stream_t<Strategy, ChunkStream>::allocate(std::uint64_t n)
{
    CORVANE_CHECK(allocate_length == 0);
    if (n == 0) {
        return {};
    }
    if (reservation && reservation->size < buffer.size() + n) {
        write_buffer(buffer);
    }
    const std::size_t start = buffer.size();
    grow_to(start + static_cast<std::size_t>(n));
    buffer.resize(start + static_cast<std::size_t>(n));
    allocate_length = n;
    return {buffer.data() + start, static_cast<std::size_t>(n)};
}

template <typename Strategy, typename ChunkStream>
db_record_location_t db_buffered_chunk_stream_t<Strategy, ChunkStream>::commit(std::uint64_t n)
{
    CORVANE_CHECK(allocate_length > 0);
    CORVANE_CHECK(allocate_length >= n);
    const std::uint64_t a = allocate_length;
    const std::uint64_t b = buffer.size();
    const std::uint64_t d = b - n;
    buffer.resize(static_cast<std::size_t>(d));
    allocate_length = 0;
    const std::uint64_t start = b - a;
    const std::uint64_t length = a - n;
    if (d == 0) {
        return {0, 0};
    }
    if (!reservation) {
        reservation = chunks->reserve(d, std::max(chunk_buffer_size, d));
    }
    if (d < reservation->size) {
        return {reservation->offset + start, length};
    }
    const std::uint64_t offset = reservation->offset;
    write_buffer(buffer);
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
        const std::uint64_t needed = buffer.size() + n;
        reservation = chunks->reserve(needed, std::max(chunk_buffer_size, needed));
    }
    if (reservation->size < buffer.size() + n) {
        write_buffer(buffer);
        reservation = chunks->reserve(n, std::max(chunk_buffer_size, n));
    }
    const std::uint64_t old_length = buffer.size();
    if (old_length + n == reservation->size) {
        const db_chunk_written_t written = chunks->write_reserved(*reservation, buffer, record);
        buffer.clear();
        reservation.reset();
        return {written.offset + old_length, n};
    }
    grow_to(static_cast<std::size_t>(old_length + n));
    buffer.resize(static_cast<std::size_t>(old_length + n));
    std::memcpy(buffer.data() + old_length, record.data(), record.size());
    return {reservation->offset + old_length, n};
}

template <typename Strategy, typename ChunkStream>
void db_buffered_chunk_stream_t<Strategy, ChunkStream>::flush()
{
    if (allocate_length > 0) {
        commit(allocate_length);
    }
    if (!buffer.empty()) {
        write_buffer(buffer);
    }
    buffer.clear();
    reservation.reset();
}

template class db_buffered_chunk_stream_t<single_threaded_writer_strategy_t>;
template class db_buffered_chunk_stream_t<multi_threaded_writer_strategy_t>;

}
