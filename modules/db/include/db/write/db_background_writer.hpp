#pragma once

#include <boost/nowide/fstream.hpp>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace corvane::db::write {

/// Writes the buffers of one output file on a thread of its own, each at the position it was
/// handed over with and in the order they were handed over, so that the caller goes on encoding
/// while the kernel copies the bytes into the page cache. A ring of `buffer_count` reused buffers
/// bounds the memory whatever is written; the caller waits when all of them are in flight. The
/// thread starts with the second buffer handed over, so a file that fits one buffer (or a machine
/// that cannot start a thread) is written on the caller's thread.
///
/// A failed write (a full disk) is sticky: every later buffer is dropped, and `hand_over` and
/// `close` report it, so the caller learns of it at its next write or when it closes the file.
/// Nothing reads the file before `close` (the databases are opened once they are complete).
template <typename Output = boost::nowide::ofstream>
class db_background_writer_t {
public:
    static constexpr std::size_t buffer_count = 4;

    /// The output was opened by the caller in binary, truncating mode and is empty; buffers hold
    /// `buffer_size` bytes each and are allocated when first filled.
    db_background_writer_t(Output output, std::size_t buffer_size);
    /// Writes what was handed over and closes the output; a failure is for the caller to report
    /// (it asks `failed` before).
    ~db_background_writer_t();

    db_background_writer_t(const db_background_writer_t&) = delete;
    db_background_writer_t& operator=(const db_background_writer_t&) = delete;

    std::size_t buffer_size() const noexcept { return capacity; }

    /// The bytes in the buffer being filled; never more than `buffer_size`.
    std::size_t filled() const noexcept { return filling().size(); }

    /// Copies as much of `bytes` as the buffer being filled has room for and returns the rest.
    std::span<const std::byte> fill(std::span<const std::byte> bytes);

    /// Hands the buffer being filled over to be written at `position` (an empty one is kept) and
    /// gives an empty buffer in its place, waiting for one when all are in flight. False once
    /// any write of the file failed.
    bool hand_over(std::uint64_t position);

    /// Writes every buffer handed over, flushes and closes the output; false when any write of
    /// the file failed.
    bool close();

    /// Whether a write of the file failed, as far as known yet.
    bool failed();

private:
    struct slot_t {
        std::vector<std::byte> bytes;
        std::uint64_t position = 0;
    };

    // The caller's own slot: only the caller changes `handed_over`.
    std::vector<std::byte>& filling() noexcept { return slots[handed_over % buffer_count].bytes; }
    const std::vector<std::byte>& filling() const noexcept { return slots[handed_over % buffer_count].bytes; }
    void run() noexcept;
    /// Writes one buffer at its position; false when that failed.
    bool write(const slot_t& slot) noexcept;
    /// Writes what was handed over on the calling thread, while no thread runs.
    void write_in_order() noexcept;

    Output output;
    std::size_t capacity;
    std::array<slot_t, buffer_count> slots;
    std::mutex lock;
    std::condition_variable slot_handed_over;
    std::condition_variable slot_written;
    // Counted, never wrapped: the slot of buffer i is i % buffer_count. Written only under the
    // lock; the slots in [written, handed_over) belong to the thread.
    std::size_t handed_over = 0;
    std::size_t written = 0;
    bool stopping = false;
    bool write_failed = false;
    bool closed = false;
    // Where the output stands after the last write, known to the writing thread only.
    std::uint64_t output_position = 0;
    std::thread thread;
};

extern template class db_background_writer_t<boost::nowide::ofstream>;

}
