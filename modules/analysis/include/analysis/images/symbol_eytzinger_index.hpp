#pragma once

#include "analysis/images/mapped_symbol.hpp"

#include <boost/align/aligned_allocator.hpp>

#include <cstdint>
#include <vector>

namespace corvane::analysis::images {

/// Symbols in Eytzinger order keyed by an end position (start + size), searched by a
/// branch-light descent over a cache-aligned key array. Keys ascend only as far as the symbols
/// do not nest.
class symbol_eytzinger_index_t {
public:
    /// Lays out symbols (in their vector order) keyed by end_of; the symbols must outlive the index.
    template <typename end_of_t>
    static symbol_eytzinger_index_t build(const std::vector<mapped_symbol_t>& symbols, end_of_t end_of);

    /// The symbol in the first slot, in in-order order, whose key is above x, or null when every
    /// key is at or below x.
    const mapped_symbol_t* first_ending_after(std::uint64_t x) const;

    std::uint64_t count() const noexcept { return count_; }
    std::uint64_t first_slot() const noexcept { return first_slot_; }
    std::uint64_t last_slot() const noexcept { return last_slot_; }

private:
    void lay_out(const std::vector<mapped_symbol_t>& symbols, const std::vector<std::uint64_t>& ends);

    /// Slot k (1 to count) at element k; element 0 is unused.
    std::vector<std::uint64_t, boost::alignment::aligned_allocator<std::uint64_t, 64>> keys_;
    std::vector<const mapped_symbol_t*> symbols_;
    std::uint64_t count_ = 0;
    std::uint64_t first_slot_ = 0;
    std::uint64_t last_slot_ = 0;
};

template <typename end_of_t>
symbol_eytzinger_index_t symbol_eytzinger_index_t::build(const std::vector<mapped_symbol_t>& symbols, end_of_t end_of)
{
    std::vector<std::uint64_t> ends;
    ends.reserve(symbols.size());
    for (const mapped_symbol_t& symbol : symbols) {
        ends.push_back(end_of(symbol));
    }
    symbol_eytzinger_index_t index;
    index.lay_out(symbols, ends);
    return index;
}

}
