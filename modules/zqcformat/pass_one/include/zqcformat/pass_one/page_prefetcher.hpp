#pragma once

// Pass one reads each mapped data file once, front to back; the first touch of every page costs
// the reading thread a page fault. The prefetcher takes those faults on a thread of its own,
// running ahead of the reader, so that the reader finds the pages mapped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

namespace corvane::zqcformat::capture::perfprotocol {

/// Maps the pages of the spans handed to it into the process's page tables, in the order given,
/// a few MiB at a time, on its own thread. It only maps pages, never reads or writes their bytes:
/// what a reader sees is the same with it or without. Spans must stay mapped while the
/// prefetcher lives.
class page_prefetcher_t {
public:
    page_prefetcher_t();
    /// Stops at the next piece and joins the thread.
    ~page_prefetcher_t();
    page_prefetcher_t(const page_prefetcher_t&) = delete;
    page_prefetcher_t& operator=(const page_prefetcher_t&) = delete;

    /// Queues bytes to read after those queued before.
    void add(std::span<const std::byte> bytes);
    /// Queues memory about to be written (fresh anonymous memory: the faults that give it pages).
    void add_writable(std::span<std::byte> bytes);

    /// The bytes of the queued spans mapped so far (for tests).
    [[nodiscard]] std::size_t bytes_done();

    /// Blocks until every queued span is done (for tests).
    void wait_idle();

private:
    struct piece_t {
        std::span<const std::byte> bytes;
        bool writable = false;
    };

    void push(piece_t piece);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<piece_t> queue_;
    std::size_t bytes_done_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}
