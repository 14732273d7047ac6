#include "zqcformat/pass_one/page_prefetcher.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace corvane::zqcformat::capture::perfprotocol {
namespace {

/// Small enough that a stop waits little, large enough that the calls cost nothing.
constexpr std::size_t piece_bytes = std::size_t{4} << 20;

/// Maps the pages of [begin, end), for reading or writing; false when the system cannot. The
/// bytes are never touched here, so a file cut short under its mapping faults its reader alone,
/// as without the prefetcher. Memory to write maps only its whole pages: the others may hold
/// bytes of other objects.
bool populate(const std::byte* begin, const std::byte* end, bool writable)
{
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const auto last = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t from = writable ? (first + page - 1) & ~(page - 1) : first & ~(page - 1);
    const std::uintptr_t to = writable ? last & ~(page - 1) : last;
    if (to <= from) {
        return true;
    }
    return madvise(reinterpret_cast<void*>(from), to - from, writable ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) == 0;
#else
    (void)begin;
    (void)end;
    (void)writable;
    return false;
#endif
}

}

page_prefetcher_t::page_prefetcher_t() : thread_([this] { run(); }) {}

page_prefetcher_t::~page_prefetcher_t()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void page_prefetcher_t::add(std::span<const std::byte> bytes)
{
    push({bytes, false});
}

void page_prefetcher_t::add_writable(std::span<std::byte> bytes)
{
    push({bytes, true});
}

void page_prefetcher_t::push(piece_t piece)
{
    if (piece.bytes.empty()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(piece);
    }
    wake_.notify_one();
}

std::size_t page_prefetcher_t::bytes_done()
{
    const std::lock_guard lock(mutex_);
    return bytes_done_;
}

void page_prefetcher_t::wait_idle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void page_prefetcher_t::run()
{
    bool can_populate = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const bool writable = queue_.front().writable;
        std::span<const std::byte> bytes = queue_.front().bytes;
        busy_ = true;
        while (!bytes.empty() && !stopping_) {
            const std::span<const std::byte> piece = bytes.first(std::min(piece_bytes, bytes.size()));
            lock.unlock();
            can_populate = can_populate && populate(piece.data(), piece.data() + piece.size(), writable);
            lock.lock();
            bytes_done_ += piece.size();
            bytes = bytes.subspan(piece.size());
        }
        queue_.pop_front();
        busy_ = false;
        if (queue_.empty()) {
            idle_.notify_all();
        }
    }
}

}
