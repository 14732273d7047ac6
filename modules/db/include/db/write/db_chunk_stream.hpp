#pragma once

#include "db/write/db_lock_strategy.hpp"

#include <boost/nowide/fstream.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane::db::write {

/// A region of the file that one buffered chunk stream may fill; the offset is aligned.
struct db_chunk_reservation_t {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

/// What `write_reserved` wrote: the offset and the aligned size.
struct db_chunk_written_t {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

/// One output file written append-mostly: keeps the file's logical end, rounds every placement up
/// to the alignment and remembers freed tails of reservations for reuse (best fit, at most 4096).
///
/// Write errors leave the output stream failed; every write checks it and `close` checks the
/// final flush, throwing codec error 0 (could_not_write_metadata) so that a database cut short by
/// a full disk is never taken for a complete one.
template <typename Strategy, typename Output = boost::nowide::ofstream>
class db_chunk_stream_t {
public:
    /// The output was opened by the caller in binary, truncating mode and is empty.
    db_chunk_stream_t(Output output, std::uint64_t alignment_size);
    ~db_chunk_stream_t();

    db_chunk_stream_t(const db_chunk_stream_t&) = delete;
    db_chunk_stream_t& operator=(const db_chunk_stream_t&) = delete;

    /// Writes the parts back to back at the file end and returns their position; the file end
    /// advances by their aligned total. Never placed in a freed tail.
    std::uint64_t append(std::initializer_list<std::span<const std::byte>> parts);
    std::uint64_t append(std::span<const std::byte> bytes) { return append({bytes}); }

    db_chunk_reservation_t reserve(std::uint64_t minimum, std::uint64_t desired);

    /// Fills the reservation with header and payload and gives back what they leave of it.
    db_chunk_written_t write_reserved(const db_chunk_reservation_t& reservation,
                                      std::span<const std::byte> header,
                                      std::span<const std::byte> payload)
    {
        return write_reserved(reservation, 0, header, payload);
    }

    /// The same for a reservation whose first `written` bytes went out with `write_part`: header
    /// and payload follow them, and the reservation is used to their end.
    db_chunk_written_t write_reserved(const db_chunk_reservation_t& reservation,
                                      std::uint64_t written,
                                      std::span<const std::byte> header,
                                      std::span<const std::byte> payload);

    /// Writes bytes into a reservation still being filled, `at` bytes from its start; the
    /// reservation stays the caller's until `write_reserved` ends it.
    void write_part(const db_chunk_reservation_t& reservation, std::uint64_t at, std::span<const std::byte> bytes);

    /// Flushes and closes the file; throws codec error 0 when any write of it failed.
    void close();

    /// Records a failure that happened where it could not be thrown (a destructor).
    void mark_failed() noexcept;

    std::uint64_t alignment() const noexcept { return alignment_size; }
    std::uint64_t file_end() const;
    std::uint64_t free_block_count() const;
    /// (size, offset) of every remembered free block, ordered.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> free_blocks() const;

private:
    std::uint64_t rounded(std::uint64_t n) const noexcept { return (n + alignment_size - 1) & ~(alignment_size - 1); }
    void write_at(std::uint64_t position, std::initializer_list<std::span<const std::byte>> parts);
    /// Writes bytes at the output's position, gathering small ones.
    void put(std::span<const std::byte> bytes);
    void write_gathered();
    void check_output();
    void offer_tail(std::uint64_t offset, std::uint64_t size);

    mutable typename Strategy::mutex_type lock;
    Output output;
    std::map<std::uint64_t, std::unordered_set<std::uint64_t>> free_space;
    std::uint64_t free_count = 0;
    std::uint64_t alignment_size;
    std::uint64_t file_offset = 0;
    // Where the output stands after the last write (gathered bytes included), so that appends in
    // sequence need no seek.
    std::uint64_t output_position = 0;
    // Small writes in sequence (index blocks, records, padding) are gathered and reach the output
    // as one large write: a write into the page cache costs a system call, which for a small one
    // costs more than copying its bytes. Allocated at the first small write.
    std::vector<std::byte> gathered;
    bool failed = false;
    bool closed = false;
};

extern template class db_chunk_stream_t<single_threaded_writer_strategy_t>;
extern template class db_chunk_stream_t<multi_threaded_writer_strategy_t>;

}
