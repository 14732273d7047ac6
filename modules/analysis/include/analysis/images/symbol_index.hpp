#pragma once

#include "analysis/images/image_region.hpp"
#include "analysis/images/lookup_memory.hpp"
#include "analysis/images/mapped_symbol.hpp"
#include "analysis/images/symbol_positions.hpp"

#include "core/sorted_key_buckets.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvane::analysis::images {

/// What a lookup needs of the symbol in one slot, kept beside the keys so that a lookup reads one
/// compact record (half a cache line) instead of the symbol and its region table. The symbol's
/// uid is here too, so that the report's uid of a function can be fetched while its merged
/// positions still load.
struct alignas(32) symbol_slot_t {
    symbol_slot_t() = default;
    symbol_slot_t(std::uint64_t start, const mapped_symbol_t* symbol) noexcept
        : start(start)
        , symbol(symbol)
        , short_size_(shorten(symbol->size))
        , short_uid_(shorten(static_cast<std::uint64_t>(symbol->uid)))
    {
    }
    /// A copy is made while an index is laid out, before any lookup: it starts without positions.
    symbol_slot_t(const symbol_slot_t& other) noexcept
        : start(other.start)
        , symbol(other.symbol)
        , short_size_(other.short_size_)
        , short_uid_(other.short_uid_)
    {
    }
    symbol_slot_t& operator=(const symbol_slot_t& other) noexcept
    {
        start = other.start;
        symbol = other.symbol;
        short_size_ = other.short_size_;
        short_uid_ = other.short_uid_;
        positions.store(nullptr, std::memory_order_relaxed);
        return *this;
    }

    /// The symbol's size and uid, read from the symbol only when too large for the slot.
    std::uint64_t size() const noexcept { return short_size_ != too_large ? short_size_ : symbol->size; }
    symbol_uid_t uid() const noexcept { return short_uid_ != too_large ? symbol_uid_t(short_uid_) : symbol->uid; }

    std::uint64_t start = 0; ///< address or file offset, as the index is keyed
    const mapped_symbol_t* symbol = nullptr;
    /// The symbol's merged positions, once its map built them (see function_record_map_t::positions),
    /// kept here so that a lookup goes from the slot straight to them. The map owns them.
    mutable std::atomic<const symbol_positions_t*> positions{nullptr};

private:
    static constexpr std::uint32_t too_large = ~std::uint32_t{0};
    static std::uint32_t shorten(std::uint64_t value) noexcept
    {
        return value < too_large ? static_cast<std::uint32_t>(value) : too_large;
    }

    std::uint32_t short_size_ = 0;
    std::uint32_t short_uid_ = 0;
};

static_assert(sizeof(symbol_slot_t) == 32);

/// Symbols keyed by an end position (start + size), answering which slot holds the first key
/// above a position. Where the keys ascend in the symbols' order (no symbol nests in another,
/// the common case) they are kept in that order with a table of where each bucket of positions
/// begins, so that a lookup reads one table entry and a few adjacent keys. Otherwise they are
/// kept in Eytzinger order and searched by a branch-light descent over a cache-aligned key
/// array, whose answer for keys that do not ascend is the descent's own.
class symbol_index_t {
public:
    /// Lays out symbols (in their vector order) starting at start_of; the symbols and their regions
    /// must outlive the index.
    template <typename start_of_t>
    static symbol_index_t build(const std::vector<mapped_symbol_t>& symbols,
                                const std::vector<image_region_t>& regions,
                                start_of_t start_of);

    /// The slot, in in-order order, of the first key above x, or null when every key is at or
    /// below x.
    const symbol_slot_t* first_ending_after(std::uint64_t x) const
    {
        if (!bucketed()) {
            return eytzinger_first_ending_after(x);
        }
        const sorted_key_buckets_t::range_t range = buckets_.candidates(x);
        // The answer is most often the range's first slot or the one after: fetch them while
        // the keys compare.
        const symbol_slot_t* const first = slots_.data() + range.first;
        __builtin_prefetch(first);
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(first) + sizeof(symbol_slot_t)));
        const std::uint64_t i = buckets_.first_above(keys_.data(), range, x);
        return i < count_ ? &slots_[i] : nullptr;
    }

    std::uint64_t count() const noexcept { return count_; }
    /// Whether the keys ascend, so that the bucket table serves the lookups.
    bool bucketed() const noexcept { return !buckets_.empty(); }

private:
    void lay_out(lookup_vector_t<symbol_slot_t> in_order);
    void lay_out_eytzinger(lookup_vector_t<symbol_slot_t> in_order);
    const symbol_slot_t* eytzinger_first_ending_after(std::uint64_t x) const;

    /// Bucketed: slot i (0 to count - 1) at element i. Eytzinger: slot k (1 to count) at element
    /// k, element 0 unused.
    lookup_vector_t<std::uint64_t> keys_;
    lookup_vector_t<symbol_slot_t> slots_;
    sorted_key_buckets_t buckets_; ///< bucketed only
    std::uint64_t count_ = 0;
};

/// The slots of symbols, in their order, with start 0: the index sets its own.
lookup_vector_t<symbol_slot_t> make_symbol_slots(const std::vector<mapped_symbol_t>& symbols,
                                             const std::vector<image_region_t>& regions);

template <typename start_of_t>
symbol_index_t symbol_index_t::build(const std::vector<mapped_symbol_t>& symbols,
                                     const std::vector<image_region_t>& regions,
                                     start_of_t start_of)
{
    lookup_vector_t<symbol_slot_t> in_order = make_symbol_slots(symbols, regions);
    for (symbol_slot_t& slot : in_order) {
        slot.start = start_of(*slot.symbol);
    }
    symbol_index_t index;
    index.lay_out(std::move(in_order));
    return index;
}

}
