#include "analysis/images/lookup_memory.hpp"

#include "core/assertion_failure.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace corvane::analysis::images {

void* allocate_lookup_memory(std::size_t bytes)
{
    if (bytes < huge_page_bytes) {
        return ::operator new(std::max<std::size_t>(bytes, 1), std::align_val_t{lookup_memory_alignment});
    }
    // aligned_alloc wants a multiple of the alignment; the rounding is address space, not
    // memory, since only the whole huge pages below bytes are advised.
    const std::size_t rounded = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    void* const block = std::aligned_alloc(huge_page_bytes, rounded);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    // A hint only: without huge pages the block works the same.
    ::madvise(block, bytes / huge_page_bytes * huge_page_bytes, MADV_HUGEPAGE);
    return block;
}

void release_lookup_memory(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr) {
        return;
    }
    if (bytes < huge_page_bytes) {
        ::operator delete(block, std::align_val_t{lookup_memory_alignment});
    } else {
        std::free(block);
    }
}

lookup_arena_t::~lookup_arena_t()
{
    for (const chunk_t& chunk : chunks_) {
        release_lookup_memory(chunk.block, chunk.bytes);
    }
}

void* lookup_arena_t::allocate(std::size_t bytes, std::size_t alignment)
{
    CORVANE_CHECK(alignment != 0 && (alignment & (alignment - 1)) == 0 && alignment <= lookup_memory_alignment);
    const std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1));
    if (next_ == nullptr || left_ < pad || left_ - pad < bytes) {
        constexpr std::size_t first_chunk = std::size_t{64} << 10;
        const std::size_t grown = chunks_.empty() ? first_chunk : std::min(chunks_.back().bytes * 2, huge_page_bytes);
        // An object larger than a chunk gets a block of its own size.
        const std::size_t chunk_bytes = std::max(grown, bytes);
        chunks_.reserve(chunks_.size() + 1);
        void* const block = allocate_lookup_memory(chunk_bytes);
        chunks_.push_back({block, chunk_bytes});
        reserved_ += chunk_bytes;
        next_ = static_cast<std::byte*>(block);
        left_ = chunk_bytes;
        return allocate(bytes, alignment);
    }
    std::byte* const result = next_ + pad;
    next_ = result + bytes;
    left_ -= pad + bytes;
    return result;
}

}
