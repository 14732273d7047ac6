/*
 * Places chunks in one database file and hands out the positions they get, so that several callers
 * can share the file. The file end is kept in memory: append and reserve take aligned space under
 * the lock, and write_part and write_reserved fill a reservation later. Space a reservation did
 * not need goes back to the file end or into the free-space map, from which reserve takes first.
 * Bytes travel through write_at, put and write_gathered, which expect the lock to be held already.
 * A failed output is remembered, so later writes throw and close reports it.
 */
#include "db/write/db_chunk_stream.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"
#include "core/log_record.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace corvane::db::write {
namespace {

// The free-space map holds at most this many blocks; when full it is thinned to the lower
// number at once so that pruning does not run on every offer.
constexpr std::uint64_t max_free_blocks = 4096;
constexpr std::uint64_t pruned_free_blocks = 3685;
// Smaller tails are not worth remembering.
constexpr std::uint64_t min_free_tail = 1024;
// Zeros for the padding between writes placed back to back.
constexpr std::array<std::byte, 64> padding{};
// Gathered bytes go out at this much; a write of a quarter of it or more goes out at once.
constexpr std::size_t gather_size = 1024 * 1024;
constexpr std::size_t direct_write_size = gather_size / 4;

[[noreturn]] void throw_write_failure()
{
    throw codec_exception_t(codec_error_t::could_not_write_metadata, "writing a database file failed");
}

}

template <typename Strategy, typename Output>
db_chunk_stream_t<Strategy, Output>::db_chunk_stream_t(Output output_stream, std::uint64_t alignment_size_)
    : output(std::move(output_stream)), alignment_size(alignment_size_)
{
    // Zero has to be ruled out first: 0 & (0 - 1) is 0 and would pass the power-of-two test below.
    // That test clears the lowest set bit, so 64 & 63 gives 0 while 48 & 47 leaves 32.
    CORVANE_CHECK(alignment_size > 0);
    if ((alignment_size & (alignment_size - 1)) != 0) {
        CORVANE_FAIL("alignment_size must be a power of two");
    }
    // Positions count from the start of the file. A stream already in a failed state is refused
    // here too, because tellp then returns -1.
    CORVANE_CHECK(this->output.tellp() == 0);
}

// Finishes the file when close was not called. A destructor must not throw, so a failure is only
// logged; callers that need to know must call close.
template <typename Strategy, typename Output>
db_chunk_stream_t<Strategy, Output>::~db_chunk_stream_t()
{
    if (closed) {
        return;
    }
    if (!gathered.empty()) {
        output.write(reinterpret_cast<const char*>(gathered.data()), static_cast<std::streamsize>(gathered.size()));
    }
    output.close();
    if (failed || output.fail()) {
        CORVANE_LOG(error) << "A database file could not be written completely";
    }
}

// Turns the stream's error state into the lasting failed flag before throwing, so that a caller
// who swallows the exception still cannot write on.
template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::check_output()
{
    if (!output) [[unlikely]] {
        failed = true;
        throw_write_failure();
    }
}

// Writes the parts back to back from position. output_position is where the next byte will land,
// counting gathered bytes that have not reached the output yet, so consecutive writes need no
// seek.
template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::write_at(std::uint64_t position,
                                                   std::initializer_list<std::span<const std::byte>> parts)
{
    if (failed) [[unlikely]] {
        throw_write_failure();
    }
    if (position != output_position) {
        // The subtraction wraps when position lies behind output_position, so gap means something
        // only together with the position > output_position test.
        const std::uint64_t gap = position - output_position;
        // With an alignment of 64, a write ending at 100 followed by one at 128 gets 28 zeros and
        // stays gathered; a jump to 192 is a seek.
        if (position > output_position && position == rounded(output_position) && gap <= padding.size()) {
            // The gap is the padding of the last write, which nothing else is placed in: its
            // zeros read as the hole a seek would leave, and the small writes stay gathered.
            put(std::span(padding).first(static_cast<std::size_t>(gap)));
        }
        else {
            // The gathered bytes belong before the seek; written after it they would land at the
            // new position.
            write_gathered();
            output.seekp(static_cast<std::streamoff>(position));
            check_output();
        }
        output_position = position;
    }
    for (const auto& part : parts) {
        if (part.empty()) {
            continue;
        }
        put(part);
        output_position += part.size();
    }
}

template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::put(std::span<const std::byte> bytes)
{
    // From 256 KiB on, bytes skip the buffer. What was gathered earlier goes out first, since the
    // output has to receive bytes in position order.
    if (bytes.size() >= direct_write_size) {
        write_gathered();
        output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        check_output();
        return;
    }
    // Bytes kept here are under a quarter of gather_size, so after this step they fit and the
    // buffer never grows past its first reservation.
    if (gathered.size() + bytes.size() > gather_size) {
        write_gathered();
    }
    // Allocated by the first small write, so a stream that gets only large ones never holds the
    // buffer.
    if (gathered.capacity() == 0) {
        gathered.reserve(gather_size);
    }
    gathered.insert(gathered.end(), bytes.begin(), bytes.end());
}

template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::write_gathered()
{
    if (gathered.empty()) {
        return;
    }
    output.write(reinterpret_cast<const char*>(gathered.data()), static_cast<std::streamsize>(gathered.size()));
    // Cleared before the check throws, so that close or the destructor does not write the same
    // bytes a second time after a failure.
    gathered.clear();
    check_output();
}

template <typename Strategy, typename Output>
std::uint64_t db_chunk_stream_t<Strategy, Output>::append(std::initializer_list<std::span<const std::byte>> parts)
{
    const std::lock_guard guard(lock);
    std::uint64_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    const std::uint64_t position = file_offset;
    // The space taken is rounded up but only the real bytes are written: 100 bytes at offset 0
    // with an alignment of 64 move the file end to 128.
    file_offset += rounded(total);
    write_at(position, parts);
    return position;
}

// Takes the smallest remembered block that holds minimum, otherwise new space of the desired size
// at the file end. A reused block keeps its own size, which can be below or above desired, so
// callers must go by the returned size. A minimum of 0 gives an empty reservation and takes no
// space.
template <typename Strategy, typename Output>
db_chunk_reservation_t db_chunk_stream_t<Strategy, Output>::reserve(std::uint64_t minimum, std::uint64_t desired)
{
    const std::lock_guard guard(lock);
    if (minimum == 0) {
        return {};
    }
    for (auto it = free_space.lower_bound(rounded(minimum)); it != free_space.end();) {
        auto& offsets = it->second;
        if (offsets.empty()) {
            it = free_space.erase(it);
            continue;
        }
        const auto first = offsets.begin();
        const db_chunk_reservation_t taken{*first, it->first};
        offsets.erase(first);
        if (offsets.empty()) {
            free_space.erase(it);
        }
        --free_count;
        return taken;
    }
    const db_chunk_reservation_t at_end{file_offset, rounded(desired)};
    file_offset += at_end.size;
    return at_end;
}

// Completes a reservation whose first written bytes are already in the file, placing header and
// payload behind them. For 4096 bytes reserved at 0 and 1016 used, the chunk takes 1024; the file
// end drops back from 4096 to 1024 if nothing follows, otherwise 3072 bytes at 1024 are offered
// for reuse.
template <typename Strategy, typename Output>
db_chunk_written_t db_chunk_stream_t<Strategy, Output>::write_reserved(const db_chunk_reservation_t& reservation,
                                                                       std::uint64_t written,
                                                                       std::span<const std::byte> header,
                                                                       std::span<const std::byte> payload)
{
    const std::lock_guard guard(lock);
    const std::uint64_t total_alignment_size = rounded(written + header.size() + payload.size());
    CORVANE_CHECK(total_alignment_size <= reservation.size);
    const std::uint64_t aligned_reservation_size = rounded(reservation.size);
    // The file end may stand at the start of the reservation or at or beyond its end. Anywhere
    // inside would mean that its space was also given to someone else.
    CORVANE_CHECK((file_offset == reservation.offset) ||
                  (file_offset >= (reservation.offset + aligned_reservation_size)));
    const std::uint64_t reservation_end = reservation.offset + aligned_reservation_size;
    if (file_offset == reservation_end && total_alignment_size < aligned_reservation_size) {
        // The reservation is the last thing in the file: give the tail back to the file end.
        file_offset = reservation.offset + total_alignment_size;
    }
    else {
        // Reached when the file end still stood at the start of the reservation: the space is
        // claimed now.
        if (file_offset < reservation_end) {
            file_offset = reservation_end;
        }
        const std::uint64_t tail = aligned_reservation_size - total_alignment_size;
        if (tail >= min_free_tail && tail >= alignment_size) {
            offer_tail(reservation.offset + total_alignment_size, tail);
        }
    }
    write_at(reservation.offset + written, {header, payload});
    return {reservation.offset, total_alignment_size};
}

template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::write_part(const db_chunk_reservation_t& reservation,
                                                     std::uint64_t at,
                                                     std::span<const std::byte> bytes)
{
    const std::lock_guard guard(lock);
    // Checking at first keeps the subtraction from wrapping, and comparing this way avoids a sum
    // that could overflow.
    CORVANE_CHECK(at <= reservation.size && bytes.size() <= reservation.size - at);
    write_at(reservation.offset + at, {bytes});
}

template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::offer_tail(std::uint64_t offset, std::uint64_t size)
{
    if (free_count >= max_free_blocks) {
        // Small blocks make way for a larger new one.
        for (auto it = free_space.begin(); it != free_space.end() && it->first < size && free_count > pruned_free_blocks;) {
            auto& offsets = it->second;
            while (!offsets.empty() && free_count > pruned_free_blocks) {
                offsets.erase(offsets.begin());
                --free_count;
            }
            if (offsets.empty()) {
                it = free_space.erase(it);
            }
            else {
                ++it;
            }
        }
        // Nothing smaller could be removed, so the new tail is the one forgotten.
        if (free_count > pruned_free_blocks && free_count >= max_free_blocks) {
            return;
        }
    }
    free_space[size].insert(offset);
    ++free_count;
}

template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::close()
{
    const std::lock_guard guard(lock);
    if (closed) {
        return;
    }
    // Set before anything can fail, so neither a second close nor the destructor writes or closes
    // again.
    closed = true;
    if (!gathered.empty()) {
        output.write(reinterpret_cast<const char*>(gathered.data()), static_cast<std::streamsize>(gathered.size()));
    }
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<std::byte>().swap(gathered);
    output.flush();
    const bool flushed = static_cast<bool>(output);
    output.close();
    if (failed || !flushed || output.fail()) {
        failed = true;
        throw_write_failure();
    }
}

// Lets a caller that lost data before it got here spoil the file on purpose: later writes and
// close then throw.
template <typename Strategy, typename Output>
void db_chunk_stream_t<Strategy, Output>::mark_failed() noexcept
{
    const std::lock_guard guard(lock);
    failed = true;
}

template <typename Strategy, typename Output>
std::uint64_t db_chunk_stream_t<Strategy, Output>::file_end() const
{
    const std::lock_guard guard(lock);
    return file_offset;
}

template <typename Strategy, typename Output>
std::uint64_t db_chunk_stream_t<Strategy, Output>::free_block_count() const
{
    const std::lock_guard guard(lock);
    return free_count;
}

template <typename Strategy, typename Output>
std::vector<std::pair<std::uint64_t, std::uint64_t>> db_chunk_stream_t<Strategy, Output>::free_blocks() const
{
    const std::lock_guard guard(lock);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> result;
    for (const auto& [size, offsets] : free_space) {
        for (const auto offset : offsets) {
            result.emplace_back(size, offset);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The member definitions are in a source file, so other code can link only against the
// instantiations listed here.
template class db_chunk_stream_t<single_threaded_writer_strategy_t>;
template class db_chunk_stream_t<multi_threaded_writer_strategy_t>;

}
