#pragma once

#include "analysis/images/image_region.hpp"
#include "analysis/images/mapped_symbol.hpp"

#include <boost/align/aligned_allocator.hpp>

#include <cstdint>
#include <vector>

namespace corvane::analysis::images {

/// What a lookup needs of the symbol in one slot, kept beside the keys so that a lookup reads one
/// compact record instead of the symbol and its region table.
struct symbol_slot_t {
    std::uint64_t start = 0; ///< address or file offset, as the index is keyed
    std::uint64_t size = 0;
    symbol_uid_t uid = symbol_uid_t::unknown_symbol;
    const mapped_symbol_t* symbol = nullptr;
    const image_region_t* regions = nullptr; ///< the symbol's first region; null without regions
    std::uint64_t region_count = 0;

    /// The region holding position pos of the symbol, or null.
    const image_region_t* find_region(symbol_pos_t pos) const noexcept
    {
        for (std::uint64_t i = 0; i < region_count; ++i) {
            const image_region_t& region = regions[i];
            if (region.start <= pos && pos - region.start < region.size) {
                return &region;
            }
        }
        return nullptr;
    }
};

/// Symbols in Eytzinger order keyed by an end position (start + size), searched by a
/// branch-light descent over a cache-aligned key array. Keys ascend only as far as the symbols
/// do not nest.
class symbol_eytzinger_index_t {
public:
    /// Lays out symbols (in their vector order) starting at start_of; the symbols and their regions
    /// must outlive the index.
    template <typename start_of_t>
    static symbol_eytzinger_index_t build(const std::vector<mapped_symbol_t>& symbols,
                                          const std::vector<image_region_t>& regions,
                                          start_of_t start_of);

    /// The slot, in in-order order, of the first key above x, or null when every key is at or
    /// below x.
    const symbol_slot_t* first_ending_after(std::uint64_t x) const;

    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t first_slot() const noexcept { return first_slot_; }
    std::uint64_t last_slot() const noexcept { return last_slot_; }

private:
    void lay_out(std::vector<symbol_slot_t> in_order);

    /// Slot k (1 to count) at element k; element 0 is unused.
    std::vector<std::uint64_t, boost::alignment::aligned_allocator<std::uint64_t, 64>> keys_;
    std::vector<symbol_slot_t> slots_;
    std::uint64_t count_ = 0;
    std::uint64_t first_slot_ = 0;
    std::uint64_t last_slot_ = 0;
};

/// The slots of symbols, in their order, with start 0: the index sets its own.
std::vector<symbol_slot_t> make_symbol_slots(const std::vector<mapped_symbol_t>& symbols,
                                             const std::vector<image_region_t>& regions);

template <typename start_of_t>
symbol_eytzinger_index_t symbol_eytzinger_index_t::build(const std::vector<mapped_symbol_t>& symbols,
                                                         const std::vector<image_region_t>& regions,
                                                         start_of_t start_of)
{
    std::vector<symbol_slot_t> in_order = make_symbol_slots(symbols, regions);
    for (symbol_slot_t& slot : in_order) {
        slot.start = start_of(*slot.symbol);
    }
    symbol_eytzinger_index_t index;
    index.lay_out(std::move(in_order));
    return index;
}

}
