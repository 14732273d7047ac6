/*
 * Keeps a running total of the heap bytes requested through the replaced global new and delete.
 * Allocation writes the size into a header, adds it to an atomic counter and returns the address
 * past the header; release steps back to that header, subtracts the same size and frees the block.
 * The two must stay paired, since release reads a header in front of whatever pointer it gets.
 */
#include "live_bytes.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::ds::nevrix::testing {
namespace {

std::atomic<std::size_t> live{0};

/// Keeps the block's size in front of it, at the alignment that operator new promises.
constexpr std::size_t header = alignof(std::max_align_t);

void* allocate(std::size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(header + size));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    // Relaxed order is enough for a sum, as no other data is published through it.
    live.fetch_add(size, std::memory_order_relaxed);
    return block + header;
}

void release(void* p) noexcept
{
    // Deleting null is legal, and it has no header to read.
    if (p == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(p) - header;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}

std::size_t live_bytes() noexcept
{
    return live.load();
}

}

using corvane::ds::nevrix::testing::allocate;
using corvane::ds::nevrix::testing::release;

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

// The size argument is ignored, because the header already holds it.
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
