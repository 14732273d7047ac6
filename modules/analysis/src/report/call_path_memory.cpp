#include "analysis/report/call_path_memory.hpp"

#include "core/heap_retention.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace corvane::analysis::report {

namespace {

constexpr std::size_t page_bytes = 4096;

/// Free heap beyond what the arenas' tops may keep (4 MiB each, a few arenas).
constexpr std::size_t much_free_heap_bytes = std::size_t{32} << 20;

/// A mapping of bytes (a multiple of the page size) at an address aligned to block_bytes, asked
/// to be backed by huge pages; the kernel puts them where whole huge pages fit and small pages
/// elsewhere.
void* map_block(std::size_t bytes)
{
    constexpr std::size_t alignment = call_path_memory_t::block_bytes;
    // Mapped with room to align, then cut to the aligned part.
    const std::size_t reserved = bytes + alignment;
    void* const mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    if (aligned != start) {
        ::munmap(mapped, aligned - start);
    }
    const std::uintptr_t end = aligned + bytes;
    if (end != start + reserved) {
        ::munmap(reinterpret_cast<void*>(end), start + reserved - end);
    }
    // A hint only: without huge pages the block works the same.
    ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}

call_path_memory_t::~call_path_memory_t()
{
    for (const mapping_t& mapping : mappings_) {
        ::munmap(mapping.address, mapping.bytes);
    }
}

void* call_path_memory_t::allocate(std::size_t bytes)
{
    constexpr std::size_t alignment = alignof(std::max_align_t);
    bytes = bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
    const std::lock_guard lock(mutex_);
    if (bytes > largest_shared_piece) {
        const std::size_t mapped = (bytes + page_bytes - 1) / page_bytes * page_bytes;
        mappings_.reserve(mappings_.size() + 1);
        void* const address = map_block(mapped);
        mappings_.push_back({address, mapped});
        reserved_ += mapped;
        return address;
    }
    if (left_ < bytes) {
        mappings_.reserve(mappings_.size() + 1);
        void* const address = map_block(block_bytes);
        mappings_.push_back({address, block_bytes});
        reserved_ += block_bytes;
        next_ = static_cast<std::byte*>(address);
        left_ = block_bytes;
    }
    void* const piece = next_;
    next_ += bytes;
    left_ -= bytes;
    return piece;
}

std::size_t call_path_memory_t::reserved_bytes() const
{
    const std::lock_guard lock(mutex_);
    return reserved_;
}

std::shared_ptr<call_path_memory_t> make_call_path_memory()
{
    if (retained_heap_bytes() >= much_free_heap_bytes) {
        return nullptr;
    }
    return std::make_shared<call_path_memory_t>();
}

}
