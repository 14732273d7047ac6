#pragma once

// A growing sequence that moves what it holds only while it is small. Pass one keeps tens of MiB
// of record ranges per CPU of a counter capture: a vector would copy them into fresh pages at
// every doubling, taking page faults on twice the memory and holding old and new at once. The
// store grows by fixed-size chunks instead, once it outgrows a small heap block: a capture naming
// many CPUs with a few ranges each maps no chunk for them.

#include <sys/mman.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane::zqcformat::state {

/// A sequence of T in chunks of 2^ChunkShift elements; indexes and iterators like a vector's,
/// except that once the store holds more than small_capacity elements, appending invalidates no
/// reference. T is trivially destructible.
template <typename T, unsigned ChunkShift = 14>
class chunked_store_t {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    static constexpr std::size_t chunk_bytes = sizeof(T) << ChunkShift;

    /// Unmaps a chunk, or frees the small block, whose elements need no destruction.
    struct chunk_deleter_t {
        bool mapped = true;
        void operator()(T* chunk) const noexcept
        {
            if (mapped) {
                ::munmap(chunk, chunk_bytes);
            } else {
                ::operator delete(chunk);
            }
        }
    };

    /// Chunks are mapped on their own, not taken from the heap: the heap would keep their pages
    /// once the store goes, wherever other allocations landed after them.
    static T* map_chunk()
    {
        void* const chunk = ::mmap(nullptr, chunk_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (chunk == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(chunk);
    }

public:
    static constexpr std::size_t chunk_size = std::size_t{1} << ChunkShift;
    /// The most elements held in the heap block, before the first chunk is mapped.
    static constexpr std::size_t small_capacity = chunk_size / 16;

    template <bool Const>
    class basic_iterator_t {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;
        using store_t = std::conditional_t<Const, const chunked_store_t, chunked_store_t>;

        basic_iterator_t() noexcept = default;
        basic_iterator_t(store_t* store, std::size_t index) noexcept : store_(store), index_(index) {}
        operator basic_iterator_t<true>() const noexcept { return {store_, index_}; }

        reference operator*() const noexcept { return (*store_)[index_]; }
        pointer operator->() const noexcept { return &(*store_)[index_]; }
        reference operator[](difference_type n) const noexcept { return (*store_)[index_ + n]; }
        basic_iterator_t& operator++() noexcept { ++index_; return *this; }
        basic_iterator_t operator++(int) noexcept { auto old = *this; ++index_; return old; }
        basic_iterator_t& operator--() noexcept { --index_; return *this; }
        basic_iterator_t operator--(int) noexcept { auto old = *this; --index_; return old; }
        basic_iterator_t& operator+=(difference_type n) noexcept { index_ += n; return *this; }
        basic_iterator_t& operator-=(difference_type n) noexcept { index_ -= n; return *this; }
        friend basic_iterator_t operator+(basic_iterator_t it, difference_type n) noexcept { return it += n; }
        friend basic_iterator_t operator+(difference_type n, basic_iterator_t it) noexcept { return it += n; }
        friend basic_iterator_t operator-(basic_iterator_t it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const basic_iterator_t& a, const basic_iterator_t& b) noexcept
        {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const basic_iterator_t& a, const basic_iterator_t& b) noexcept
        {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const basic_iterator_t& a, const basic_iterator_t& b) noexcept
        {
            return a.index_ <=> b.index_;
        }

    private:
        store_t* store_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = basic_iterator_t<false>;
    using const_iterator = basic_iterator_t<true>;
    using value_type = T;

    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    T& operator[](std::size_t i) noexcept { return chunks_[i >> ChunkShift].get()[i & (chunk_size - 1)]; }
    const T& operator[](std::size_t i) const noexcept { return chunks_[i >> ChunkShift].get()[i & (chunk_size - 1)]; }
    T& back() noexcept { return (*this)[size_ - 1]; }
    const T& back() const noexcept { return (*this)[size_ - 1]; }

    /// A value-initialised element at the end.
    T& emplace_back()
    {
        if (size_ == capacity_) [[unlikely]] {
            grow();
        }
        T* added = std::construct_at(&(*this)[size_]);
        ++size_;
        return *added;
    }

    [[nodiscard]] std::size_t chunk_count() const noexcept { return chunks_.size(); }
    /// The elements of chunk c; each chunk but the last is full.
    [[nodiscard]] std::span<const T> chunk(std::size_t c) const noexcept
    {
        const std::size_t first = c << ChunkShift;
        return {chunks_[c].get(), std::min(chunk_size, size_ - first)};
    }
    [[nodiscard]] std::span<T> chunk(std::size_t c) noexcept
    {
        const std::size_t first = c << ChunkShift;
        return {chunks_[c].get(), std::min(chunk_size, size_ - first)};
    }

    /// The storage after the last element up to the end of its chunk, unconstructed: what the
    /// next appends write, for a caller who maps its pages ahead of them.
    [[nodiscard]] std::span<std::byte> spare_bytes() noexcept
    {
        const std::size_t used = size_ & (chunk_size - 1);
        if (used == 0 || capacity_ < chunk_size) {
            return {};
        }
        T* const chunk = chunks_.back().get();
        return {reinterpret_cast<std::byte*>(chunk + used), (chunk_size - used) * sizeof(T)};
    }

    iterator begin() noexcept { return {this, 0}; }
    iterator end() noexcept { return {this, size_}; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size_}; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

private:
    void grow()
    {
        if (capacity_ < small_capacity) {
            // Doubling in a heap block, as a vector would.
            const std::size_t capacity = std::min(chunk_size, std::max<std::size_t>(16, capacity_ * 2));
            std::unique_ptr<T, chunk_deleter_t> block(static_cast<T*>(::operator new(capacity * sizeof(T))),
                                                      chunk_deleter_t {false});
            if (!chunks_.empty()) {
                std::memcpy(static_cast<void*>(block.get()), chunks_.front().get(), size_ * sizeof(T));
                chunks_.front() = std::move(block);
            } else {
                chunks_.push_back(std::move(block));
            }
            capacity_ = capacity;
            return;
        }
        // Allocated, not constructed: the chunk's pages are touched as it fills.
        std::unique_ptr<T, chunk_deleter_t> chunk(map_chunk());
        if (capacity_ < chunk_size && !chunks_.empty()) {
            // The small block's elements move to the first chunk, for good.
            std::memcpy(static_cast<void*>(chunk.get()), chunks_.front().get(), size_ * sizeof(T));
            chunks_.front() = std::move(chunk);
            capacity_ = chunk_size;
            return;
        }
        chunks_.push_back(std::move(chunk));
        capacity_ += chunk_size;
    }

    std::vector<std::unique_ptr<T, chunk_deleter_t>> chunks_;
    std::size_t size_ = 0;
    /// The elements the chunks (or the small block) have room for.
    std::size_t capacity_ = 0;
};

}
