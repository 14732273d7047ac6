/*
 * Writes filled buffers to an output stream in the order they were handed over, on a second thread
 * once two are waiting. The caller alternates fill and hand_over, and close writes what is left.
 * The slots form a ring: those from `written` up to `handed_over` belong to the writing side, and
 * the counters, changed under `lock`, pass ownership back and forth. A failure is remembered in
 * write_failed and reported by the next call that returns a status.
 */
#include "db/write/db_background_writer.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <exception>
#include <ios>
#include <system_error>
#include <utility>

namespace corvane::db::write {

template <typename Output>
db_background_writer_t<Output>::db_background_writer_t(Output output_stream, std::size_t buffer_size)
    : output(std::move(output_stream)), capacity(buffer_size)
{
    CORVANE_CHECK(capacity > 0);
    CORVANE_CHECK(this->output.tellp() == 0);
}

// The result of close() is lost here, so a caller that must know whether the file is complete
// calls close() itself.
template <typename Output>
db_background_writer_t<Output>::~db_background_writer_t()
{
    (void)close();
}

// Copies what still fits and returns the rest, to be offered again after hand_over: with room for
// 10 bytes, 14 bytes leave 4.
template <typename Output>
std::span<const std::byte> db_background_writer_t<Output>::fill(std::span<const std::byte> bytes)
{
    auto& buffer = filling();
    if (buffer.capacity() == 0) {
        buffer.reserve(capacity);
    }
    const std::size_t n = std::min(bytes.size(), capacity - buffer.size());
    buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return bytes.subspan(n);
}

template <typename Output>
bool db_background_writer_t<Output>::hand_over(std::uint64_t position)
{
    CORVANE_CHECK(!closed);
    slot_t& slot = slots[handed_over % buffer_count];
    if (slot.bytes.empty()) {
        return !failed();
    }
    // Needs no lock, since the slot is not visible to the writing thread until handed_over goes
    // up.
    slot.position = position;
    bool start = false;
    {
        const std::lock_guard guard(lock);
        ++handed_over;
        // One waiting buffer starts no thread, so output that fits in a single buffer is written
        // by close() on the caller's thread.
        start = !thread.joinable() && handed_over - written >= 2;
    }
    if (start) {
        try {
            thread = std::thread([this] { run(); });
        }
        catch (const std::system_error&) {
            // Without a thread the waiting buffers are written right here; otherwise the wait
            // below could last forever.
            write_in_order();
        }
    }
    slot_handed_over.notify_one();
    bool ok = true;
    {
        std::unique_lock guard(lock);
        // The next slot of the ring must be free before it is cleared for filling. As the first
        // buffer starts no thread, this needs buffer_count to be above 1.
        slot_written.wait(guard, [this] { return handed_over - written < buffer_count; });
        ok = !write_failed;
    }
    filling().clear();
    return ok;
}

template <typename Output>
bool db_background_writer_t<Output>::failed()
{
    const std::lock_guard guard(lock);
    return write_failed;
}

// Writes what was handed over, not bytes that were merely filled, so the last buffer needs a
// hand_over first. A repeated call returns the first result; write_failed can be read without the
// lock there because the thread has been joined.
template <typename Output>
bool db_background_writer_t<Output>::close()
{
    if (closed) {
        return !write_failed;
    }
    closed = true;
    if (thread.joinable()) {
        {
            const std::lock_guard guard(lock);
            stopping = true;
        }
        slot_handed_over.notify_one();
        thread.join();
    }
    write_in_order();
    for (auto& slot : slots) {
        std::vector<std::byte>().swap(slot.bytes);
    }
    output.flush();
    const bool flushed = static_cast<bool>(output);
    output.close();
    if (!flushed || output.fail()) {
        write_failed = true;
    }
    return !write_failed;
}

template <typename Output>
void db_background_writer_t<Output>::run() noexcept
{
    bool failed_here = false;
    for (;;) {
        std::size_t next = 0;
        {
            std::unique_lock guard(lock);
            slot_handed_over.wait(guard, [this] { return stopping || written < handed_over; });
            // Tested instead of `stopping`, so that buffers still waiting at close are dealt with
            // before the thread ends.
            if (written == handed_over) {
                return;
            }
            next = written % buffer_count;
        }
        // After a failure the rest is dropped: the file is incomplete whatever follows.
        failed_here = failed_here || !write(slots[next]);
        {
            const std::lock_guard guard(lock);
            write_failed = write_failed || failed_here;
            // Counted even after a failure, or hand_over would wait for a slot that never becomes
            // free.
            ++written;
        }
        slot_written.notify_one();
    }
}

template <typename Output>
void db_background_writer_t<Output>::write_in_order() noexcept
{
    for (;;) {
        std::size_t next = 0;
        bool failed_before = false;
        {
            const std::lock_guard guard(lock);
            if (written == handed_over) {
                return;
            }
            next = written % buffer_count;
            failed_before = write_failed;
        }
        const bool ok = !failed_before && write(slots[next]);
        const std::lock_guard guard(lock);
        write_failed = write_failed || !ok;
        ++written;
    }
}

template <typename Output>
bool db_background_writer_t<Output>::write(const slot_t& slot) noexcept
{
    try {
        // Seeks just when the slot does not continue the last write: after 4096 bytes at 0, a slot
        // at 4096 needs no seek and one at 8192 does.
        if (slot.position != output_position) {
            output.seekp(static_cast<std::streamoff>(slot.position));
            if (!output) {
                return false;
            }
        }
        output.write(reinterpret_cast<const char*>(slot.bytes.data()), static_cast<std::streamsize>(slot.bytes.size()));
        output_position = slot.position + slot.bytes.size();
        return static_cast<bool>(output);
    }
    catch (const std::exception&) {
        return false;
    }
}

template class db_background_writer_t<boost::nowide::ofstream>;

}
