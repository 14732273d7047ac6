/*
 * Serves small blocks in size classes that are multiples of granule, cut from slabs and recycled
 * through one first-in first-out free list per class. Sizes above largest_pooled go straight to
 * the heap and are not counted in in_use_. Blocks carry no header, so deallocate must get a size
 * of the same class as allocate did. Slabs go back when the pool is destroyed or when
 * release_if_unused finds no pooled block in use.
 */
#include "zqcformat/events/payload_pool.hpp"

#include "core/assertion_failure.hpp"

#include <cstdint>
#include <new>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free blocks and the uncut rest of a slab stay poisoned, so a payload used after its event was
// handed on is reported as it would be on the heap.
#define TRELVIS_POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define TRELVIS_POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define TRELVIS_POOL_POISON(address, size) ((void)(address), (void)(size))
#define TRELVIS_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace corvane::zqcformat::pass_two {

static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= payload_pool_t::granule);

namespace {

/// A large slab aligned to its size, so the kernel can back it by one huge page.
std::byte* map_large_slab()
{
    constexpr std::size_t size = payload_pool_t::large_slab_size;
    // Twice the size is mapped so that an aligned slab must lie inside. For a size of 0x200000 and
    // a start of 0x500000, aligned becomes 0x600000, and the 0x100000 bytes on either side are
    // unmapped. The rounding needs the size to be a power of two.
    void* mapped = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + size - 1) & ~(std::uintptr_t{size} - 1);
    if (aligned != start) {
        ::munmap(mapped, aligned - start);
    }
    ::munmap(reinterpret_cast<void*>(aligned + size), start + 2 * size - (aligned + size));
    // Only advice: without huge pages the slab is ordinary memory.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<std::byte*>(aligned);
}

}

payload_pool_t::~payload_pool_t()
{
    free_slabs();
}

void payload_pool_t::free_slabs() noexcept
{
    for (const slab_t& slab : slabs_) {
        // The addresses may be used again by other allocations, so no poison may stay on them.
        TRELVIS_POOL_UNPOISON(slab.bytes, slab.size);
        // The size alone tells whether a slab was mapped or came from operator new.
        if (slab.size == large_slab_size) {
            ::munmap(slab.bytes, slab.size);
        } else {
            ::operator delete(slab.bytes);
        }
    }
    slabs_.clear();
}

void* payload_pool_t::allocate(std::size_t size)
{
    CORVANE_CHECK(size > 0);
    if (size > largest_pooled) {
        return ::operator new(size);
    }
    const std::size_t index = size_class(size);
    void* block = nullptr;
    free_list_t& list = free_[index];
    if (free_block_t* head = list.head) {
        TRELVIS_POOL_UNPOISON(head, index * granule);
        list.head = head->next;
        if (list.head == nullptr) {
            list.tail = nullptr;
        }
        block = head;
    } else {
        block = cut(index * granule);
    }
    ++in_use_;
    return block;
}

void payload_pool_t::deallocate(void* block, std::size_t size) noexcept
{
    if (size > largest_pooled) {
        ::operator delete(block);
        return;
    }
    const std::size_t index = size_class(size);
    free_list_t& list = free_[index];
    auto* freed = ::new (block) free_block_t{nullptr};
    if (list.tail == nullptr) {
        list.head = freed;
    } else {
        // A free block is poisoned, so its link is opened just for this write and closed again.
        TRELVIS_POOL_UNPOISON(list.tail, sizeof(free_block_t));
        list.tail->next = freed;
        TRELVIS_POOL_POISON(list.tail, index * granule);
    }
    list.tail = freed;
    TRELVIS_POOL_POISON(freed, index * granule);
    --in_use_;
}

void* payload_pool_t::cut(std::size_t bytes)
{
    // Both pointers are null in a new or released pool, so the first cut takes a slab.
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        // The rest of the old slab, less than one block, stays unused.
        slabs_.reserve(slabs_.size() + 1);
        // Room in slabs_ is reserved beforehand, so the push_back below cannot throw and lose the
        // new slab.
        const bool small = slabs_.size() < small_slab_count;
        const std::size_t size = small ? small_slab_size : large_slab_size;
        auto* slab = small ? static_cast<std::byte*>(::operator new(size)) : map_large_slab();
        slabs_.push_back(slab_t{slab, size});
        next_ = slab;
        end_ = next_ + size;
        TRELVIS_POOL_POISON(next_, size);
    }
    void* block = next_;
    next_ += bytes;
    TRELVIS_POOL_UNPOISON(block, bytes);
    return block;
}

void payload_pool_t::release_if_unused() noexcept
{
    if (in_use_ != 0) {
        return;
    }
    // The free lists point into the slabs and must be emptied with them.
    free_.fill(free_list_t{});
    free_slabs();
    slabs_.shrink_to_fit();
    next_ = end_ = nullptr;
}

}
