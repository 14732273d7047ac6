#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::analysis::report {

/// Memory for the arrays of call-path trees that are built together and freed together (the
/// thread trees of one table): handed out one piece after another from blocks of block_bytes,
/// each aligned to a huge page and asked to be backed by one, so that the tens of MiB that the
/// trees of a large capture take cost a page fault per 2 MiB rather than one per 4 KiB page (a
/// fault costs far more than clearing the page) and no heap block per array. Pieces are given
/// back only with the whole memory, once the last tree built in it is gone: it suits arrays
/// sized once. Without huge pages, or without a mapping (the kernel may refuse either), blocks
/// work the same. Thread-safe, as the trees of several threads are built and sorted side by side.
class call_path_memory_t {
public:
    static constexpr std::size_t block_bytes = std::size_t{2} << 20;
    /// Pieces larger than this get a mapping of their own, so that a block's unused end stays
    /// small.
    static constexpr std::size_t largest_shared_piece = block_bytes / 8;

    call_path_memory_t() = default;
    ~call_path_memory_t();
    call_path_memory_t(const call_path_memory_t&) = delete;
    call_path_memory_t& operator=(const call_path_memory_t&) = delete;

    /// bytes (at least 1) at an address aligned for any scalar.
    void* allocate(std::size_t bytes);

    /// The bytes of the blocks and mappings taken so far.
    std::size_t reserved_bytes() const;

private:
    /// A block or a piece of its own: mapped, or from the heap when the kernel refused the mapping.
    struct mapping_t {
        void* address;
        std::size_t bytes;
        bool on_heap;
    };

    /// bytes (a multiple of the page size) for mappings_, under mutex_.
    void* take_block(std::size_t bytes);

    mutable std::mutex mutex_;
    std::vector<mapping_t> mappings_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t reserved_ = 0;
};

/// The memory for the trees of one table: none (the heap) while the heap holds much free room
/// already, as after the generation of a report, whose freed blocks it keeps: they are in place
/// and cost nothing to reuse, and mapping fresh memory beside them would only add to the
/// process's peak. Else a call_path_memory_t.
std::shared_ptr<call_path_memory_t> make_call_path_memory();

/// A standard allocator drawing from a call_path_memory_t, or from the heap without one, for the
/// arrays of a call-path tree. Elements made without a value are left default-initialised (a
/// number is not zeroed first), since the tree writes every element before it reads it.
template <typename value_t>
class call_path_allocator_t {
public:
    using value_type = value_t;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    call_path_allocator_t() noexcept = default;
    explicit call_path_allocator_t(std::shared_ptr<call_path_memory_t> memory) noexcept : memory_(std::move(memory)) {}
    template <typename other_t>
    call_path_allocator_t(const call_path_allocator_t<other_t>& other) noexcept : memory_(other.memory())
    {
    }

    value_t* allocate(std::size_t n)
    {
        if (!memory_) {
            return std::allocator<value_t>().allocate(n);
        }
        if (n > std::allocator_traits<std::allocator<value_t>>::max_size(std::allocator<value_t>())) {
            throw std::bad_array_new_length();
        }
        static_assert(alignof(value_t) <= alignof(std::max_align_t));
        return static_cast<value_t*>(memory_->allocate(n * sizeof(value_t)));
    }

    /// Pieces of a call_path_memory_t go back with the whole of it.
    void deallocate(value_t* p, std::size_t n) noexcept
    {
        if (!memory_) {
            std::allocator<value_t>().deallocate(p, n);
        }
    }

    template <typename object_t>
    void construct(object_t* p) noexcept(std::is_nothrow_default_constructible_v<object_t>)
    {
        ::new (static_cast<void*>(p)) object_t;
    }
    template <typename object_t, typename... args_t>
    void construct(object_t* p, args_t&&... args)
    {
        ::new (static_cast<void*>(p)) object_t(std::forward<args_t>(args)...);
    }

    const std::shared_ptr<call_path_memory_t>& memory() const noexcept { return memory_; }

    template <typename other_t>
    friend bool operator==(const call_path_allocator_t& a, const call_path_allocator_t<other_t>& b) noexcept
    {
        return a.memory() == b.memory();
    }

private:
    std::shared_ptr<call_path_memory_t> memory_;
};

template <typename value_t>
using call_path_vector_t = std::vector<value_t, call_path_allocator_t<value_t>>;

}
