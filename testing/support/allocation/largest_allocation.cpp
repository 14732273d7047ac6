/*
 * Replaces the global operator new and delete so that the largest single request made while a
 * largest_allocation_t lives can be read. Its constructor resets the maximum and starts counting;
 * its destructor stops it. Both variables are shared by the whole process, so requests from other
 * threads count too, and two counters alive together would disturb each other.
 */
#include "test_support/largest_allocation.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::test {
namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        // A failed exchange reloads `seen`, so the loop also ends when another thread has stored a
        // larger size.
        while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    // malloc(0) may return null, which would be taken for exhausted memory.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}

largest_allocation_t::largest_allocation_t() noexcept
{
    largest.store(0);
    counting.store(true);
}

largest_allocation_t::~largest_allocation_t()
{
    counting.store(false);
}

std::size_t largest_allocation_t::bytes() const noexcept
{
    return largest.load();
}

}

void* operator new(std::size_t size)
{
    return corvane::test::allocate(size);
}

void* operator new[](std::size_t size)
{
    return corvane::test::allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return corvane::test::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return corvane::test::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
