#pragma once

#include "data-source/perf/types.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::ds::perf {

/// A sample's user registers. With aarch64_numbering the numbers are x0..x30 = 0..30, sp 31,
/// pc 32; otherwise r0..r15 with lr 14 and pc 15. The empty value (abi none, no pairs) means no
/// usable registers.
struct perf_register_values_t {
    perf_sample_regs_abi_t abi = perf_sample_regs_abi_t::none;
    /// (register number, value) in ascending register number.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> registers;
    bool aarch64_numbering = false;

    friend bool operator==(const perf_register_values_t&, const perf_register_values_t&) = default;

    /// The value of register number, or nothing.
    [[nodiscard]] const std::uint64_t* find(std::uint32_t number) const noexcept;

    /// The user program counter, 0 when the registers do not hold it.
    [[nodiscard]] std::uint64_t program_counter() const;
};

}
