#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Blocks for the payloads of queued events: sizes are rounded up to 16 bytes, each size has its
/// own free list, and new blocks are cut from slabs: the first few of 64 KiB, then of 2 MiB in
/// huge pages where the system offers them, since a full queue touches a hundred megabytes of
/// fresh memory and a fault per 4 KiB page costs as much as the rest of queueing. A queue holding up to a million events
/// then costs no malloc call per event, and the blocks of handed-on events serve the next ones
/// at once. Each free list is first in, first out: blocks come back in the order the queue hands
/// events on, about the order they were cut, so reusing them walks memory forwards as cutting
/// does instead of jumping back through it. Blocks above the largest pooled size come from the
/// heap. Not thread-safe: one pool belongs to one queue.
class payload_pool_t {
public:
    /// Every block is aligned to this and its size a multiple of it.
    static constexpr std::size_t granule = 16;
    static constexpr std::size_t largest_pooled = 1024;

    payload_pool_t() = default;
    payload_pool_t(const payload_pool_t&) = delete;
    payload_pool_t& operator=(const payload_pool_t&) = delete;
    ~payload_pool_t();

    /// A block of at least size bytes (size > 0).
    [[nodiscard]] void* allocate(std::size_t size);
    /// Gives back a block that allocate returned for the same size.
    void deallocate(void* block, std::size_t size) noexcept;

    /// Lets go of every slab once no block is in use; does nothing otherwise.
    void release_if_unused() noexcept;

    [[nodiscard]] std::size_t blocks_in_use() const noexcept { return in_use_; }
    [[nodiscard]] std::size_t slab_count() const noexcept { return slabs_.size(); }

    static constexpr std::size_t small_slab_size = 64 * 1024;
    static constexpr std::size_t large_slab_size = 2 * 1024 * 1024;
    /// Slabs cut before the pool moves to large ones: what a small capture's queue needs.
    static constexpr std::size_t small_slab_count = 4;

private:
    struct slab_t {
        std::byte* bytes;
        std::size_t size;
    };

    struct free_block_t {
        free_block_t* next;
    };

    static constexpr std::size_t size_class(std::size_t size) noexcept { return (size + granule - 1) / granule; }

    void* cut(std::size_t bytes);
    void free_slabs() noexcept;

    struct free_list_t {
        free_block_t* head = nullptr;
        free_block_t* tail = nullptr;
    };

    std::array<free_list_t, largest_pooled / granule + 1> free_{};
    std::vector<slab_t> slabs_;
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t in_use_ = 0;
};

}
