#include "analysis/images/symbol_eytzinger_index.hpp"

#include "core/assertion_failure.hpp"
#include "core/eytzinger_permutation.hpp"

#include <bit>
#include <cstdint>

namespace corvane::analysis::images {

void symbol_eytzinger_index_t::lay_out(const std::vector<mapped_symbol_t>& symbols, const std::vector<std::uint64_t>& ends)
{
    const std::uint64_t n = symbols.size();
    const std::vector<std::uint64_t> ranks = eytzinger_permutation(n);
    keys_.assign(n + 1, 0);
    symbols_.assign(n + 1, nullptr);
    std::uint64_t i = 0;
    for (const std::uint64_t rank : ranks) {
        ++i;
        CORVANE_CHECK(rank < n);
        keys_[i] = ends[rank];
        symbols_[i] = &symbols[rank];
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

const mapped_symbol_t* symbol_eytzinger_index_t::first_ending_after(std::uint64_t x) const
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
    const mapped_symbol_t* const result = symbols_[k];
    CORVANE_CHECK(result != nullptr);
    return result;
}

}
