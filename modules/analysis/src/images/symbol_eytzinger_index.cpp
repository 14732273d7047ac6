/*
 * Finds the first symbol that ends after a given address, using a binary search tree stored in
 * breadth-first order. make_symbol_slots prepares one slot per symbol, lay_out arranges the slots,
 * and first_ending_after searches them. Slot starts must be filled in between the first two steps,
 * because the keys are start plus size.
 */
#include "analysis/images/symbol_eytzinger_index.hpp"

#include "core/assertion_failure.hpp"
#include "core/eytzinger_permutation.hpp"

#include <bit>
#include <cstdint>

namespace corvane::analysis::images {

std::vector<symbol_slot_t> make_symbol_slots(const std::vector<mapped_symbol_t>& symbols,
                                             const std::vector<image_region_t>& regions)
{
    std::vector<symbol_slot_t> slots;
    slots.reserve(symbols.size());
    for (const mapped_symbol_t& symbol : symbols) {
        // Comparing by subtraction avoids overflow in the sum. The slots point into both vectors,
        // which must therefore stay alive and unmoved.
        CORVANE_CHECK(symbol.first_region <= regions.size() && symbol.region_count <= regions.size() - symbol.first_region);
        slots.push_back({0, symbol.size, symbol.uid, &symbol,
                         symbol.region_count == 0 ? nullptr : &regions[symbol.first_region], symbol.region_count});
    }
    return slots;
}

void symbol_eytzinger_index_t::lay_out(std::vector<symbol_slot_t> in_order)
{
    const std::uint64_t n = in_order.size();
    const std::vector<std::uint64_t> ranks = eytzinger_permutation(n);
    // Index 0 is unused, so that the children of k are 2k and 2k + 1.
    keys_.assign(n + 1, 0);
    slots_.assign(n + 1, symbol_slot_t{});
    std::uint64_t i = 0;
    for (const std::uint64_t rank : ranks) {
        ++i;
        CORVANE_CHECK(rank < n);
        symbol_slot_t& slot = in_order[rank];
        keys_[i] = slot.start + slot.size;
        slots_[i] = slot;
        if (rank == 0) {
            first_slot_ = i;
        }
        if (rank == n - 1) {
            last_slot_ = i;
        }
    }
    CORVANE_CHECK(i == n);
    count_ = n;
}

const symbol_slot_t* symbol_eytzinger_index_t::first_ending_after(std::uint64_t x) const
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
    // Undoes the trailing right turns and the last left turn. With ends 10, 20, 30 stored as 20,
    // 10, 30, x = 10 walks 1, 2, 5; 5 shifted by 2 gives 1, the symbol ending at 20. For x = 30
    // the walk ends at 7, which shifts to 0: nothing ends later.
    k >>= std::countr_one(k) + 1;
    if (k == 0) {
        return nullptr;
    }
    const symbol_slot_t* const result = &slots_[k];
    CORVANE_CHECK(result->symbol != nullptr);
    return result;
}

}
