#include "analysis/images/symbol_index.hpp"

#include "core/assertion_failure.hpp"
#include "core/eytzinger_permutation.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace corvane::analysis::images {

lookup_vector_t<symbol_slot_t> make_symbol_slots(const std::vector<mapped_symbol_t>& symbols,
                                             const std::vector<image_region_t>& regions)
{
    lookup_vector_t<symbol_slot_t> slots;
    slots.reserve(symbols.size());
    for (const mapped_symbol_t& symbol : symbols) {
        CORVANE_CHECK(symbol.first_region <= regions.size() && symbol.region_count <= regions.size() - symbol.first_region);
        slots.emplace_back(0, &symbol);
    }
    return slots;
}

void symbol_index_t::lay_out(lookup_vector_t<symbol_slot_t> in_order)
{
    count_ = in_order.size();
    bool ascending = count_ != 0 && count_ < std::numeric_limits<std::uint32_t>::max();
    for (std::uint64_t i = 1; ascending && i < count_; ++i) {
        ascending = in_order[i - 1].start + in_order[i - 1].size() <= in_order[i].start + in_order[i].size();
    }
    if (!ascending) {
        lay_out_eytzinger(std::move(in_order));
        return;
    }
    keys_.resize(count_);
    for (std::uint64_t i = 0; i < count_; ++i) {
        keys_[i] = in_order[i].start + in_order[i].size();
    }
    slots_ = std::move(in_order);
    // About four keys a bucket: a lookup compares half a cache line of keys, and the table costs
    // a byte a key.
    buckets_ = sorted_key_buckets_t(std::span<const std::uint64_t>(keys_.data(), keys_.size()), 4);
}

void symbol_index_t::lay_out_eytzinger(lookup_vector_t<symbol_slot_t> in_order)
{
    const std::uint64_t n = in_order.size();
    const std::vector<std::uint64_t> ranks = eytzinger_permutation(n);
    keys_.assign(n + 1, 0);
    slots_.assign(n + 1, symbol_slot_t{});
    std::uint64_t i = 0;
    for (const std::uint64_t rank : ranks) {
        ++i;
        CORVANE_CHECK(rank < n);
        symbol_slot_t& slot = in_order[rank];
        keys_[i] = slot.start + slot.size();
        slots_[i] = slot;
    }
    CORVANE_CHECK(i == n);
}

const symbol_slot_t* symbol_index_t::eytzinger_first_ending_after(std::uint64_t x) const
{
    const std::uint64_t n = count_;
    const std::uint64_t* const keys = keys_.data();
    std::uint64_t k = 1;
    while (k <= n) {
        // The slots four levels down share one cache line; fetch it while this level compares.
        // Address arithmetic, not pointer arithmetic: the line may lie past the array, and a
        // prefetch never faults.
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(keys) + 16 * sizeof(std::uint64_t) * k));
        k = 2 * k + (x >= keys[k] ? 1 : 0);
    }
    k >>= std::countr_one(k) + 1;
    if (k == 0) {
        return nullptr;
    }
    CORVANE_CHECK(slots_[k].symbol != nullptr);
    return &slots_[k];
}

}
