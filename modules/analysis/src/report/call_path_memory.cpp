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
/// elsewhere. Null when the kernel refuses the mapping.
void* map_block(std::size_t bytes)
{
    constexpr std::size_t alignment = call_path_memory_t::block_bytes;
    // Mapped with room to align, then cut to the aligned part.
    const std::size_t reserved = bytes + alignment;
    void* const mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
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
        if (mapping.on_heap) {
            ::operator delete(mapping.address);
        }
        else {
            ::munmap(mapping.address, mapping.bytes);
        }
    }
}

void* call_path_memory_t::take_block(std::size_t bytes)
{
    mappings_.reserve(mappings_.size() + 1);
    void* address = map_block(bytes);
    const bool on_heap = address == nullptr;
    if (on_heap) {
        // Refused (out of mappings, say): the heap may still have room, as the heap's arrays would.
        address = ::operator new(bytes);
    }
    mappings_.push_back({address, bytes, on_heap});
    reserved_ += bytes;
    return address;
}

void* call_path_memory_t::allocate(std::size_t bytes)
{
    constexpr std::size_t alignment = alignof(std::max_align_t);
    bytes = bytes == 0 ? alignment : (bytes + alignment - 1) / alignment * alignment;
    const std::lock_guard lock(mutex_);
    if (bytes > largest_shared_piece) {
        return take_block((bytes + page_bytes - 1) / page_bytes * page_bytes);
    }
    if (left_ < bytes) {
        next_ = static_cast<std::byte*>(take_block(block_bytes));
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
