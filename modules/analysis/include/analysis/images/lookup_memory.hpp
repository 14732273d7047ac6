#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace corvane::analysis::images {

/// Memory for the tables that address lookups read at random (symbol slots, merged positions).
/// Blocks of at least huge_page_bytes are aligned to a huge page and asked to be backed by huge
/// pages, so that lookups spread over a large image need a few TLB entries instead of one per
/// 4 KiB page (a page walk costs about as much as the cache miss itself). Smaller blocks are
/// cache-line aligned heap blocks. Only whole huge pages inside a block are advised, so a block
/// keeps to about its own size in resident memory.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
inline constexpr std::size_t lookup_memory_alignment = 64;

void* allocate_lookup_memory(std::size_t bytes);
void release_lookup_memory(void* block, std::size_t bytes) noexcept;

/// A standard allocator over allocate_lookup_memory, for vectors of lookup tables.
template <typename value_t>
struct lookup_allocator_t {
    using value_type = value_t;
    static_assert(alignof(value_t) <= lookup_memory_alignment);

    lookup_allocator_t() = default;
    template <typename other_t>
    lookup_allocator_t(const lookup_allocator_t<other_t>&) noexcept
    {
    }

    value_t* allocate(std::size_t n)
    {
        if (n > std::allocator_traits<std::allocator<value_t>>::max_size(std::allocator<value_t>())) {
            throw std::bad_array_new_length();
        }
        return static_cast<value_t*>(allocate_lookup_memory(n * sizeof(value_t)));
    }
    void deallocate(value_t* p, std::size_t n) noexcept { release_lookup_memory(p, n * sizeof(value_t)); }

    template <typename other_t>
    friend bool operator==(const lookup_allocator_t&, const lookup_allocator_t<other_t>&) noexcept
    {
        return true;
    }
};

template <typename value_t>
using lookup_vector_t = std::vector<value_t, lookup_allocator_t<value_t>>;

/// A bump allocator for objects that live as long as it does (one image's merged positions):
/// they are packed one after another instead of each being a heap block, in chunks that double
/// from 64 KiB up to huge_page_bytes. Not thread-safe: its owner serialises allocate.
class lookup_arena_t {
public:
    lookup_arena_t() = default;
    ~lookup_arena_t();
    lookup_arena_t(const lookup_arena_t&) = delete;
    lookup_arena_t& operator=(const lookup_arena_t&) = delete;

    /// bytes of storage at an address aligned to alignment (a power of two, at most
    /// lookup_memory_alignment).
    void* allocate(std::size_t bytes, std::size_t alignment);

    /// The bytes of the chunks taken so far.
    std::size_t reserved_bytes() const noexcept { return reserved_; }

private:
    struct chunk_t {
        void* block;
        std::size_t bytes;
    };

    std::vector<chunk_t> chunks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t reserved_ = 0;
};

}
