/*
 * Picks the link register and program counter out of a sample's registers, choosing the register
 * numbers by the sample's ABI and the host's width. A pair is given only when both registers are
 * present and usable; otherwise the result is empty.
 */
#include "analysis/profile/frame_registers.hpp"

namespace corvane::analysis::profile {

namespace {

constexpr std::uint64_t aarch64_lr = 30;
// In perf's arm64 numbering sp takes 31, so pc is 32.
constexpr std::uint64_t aarch64_pc = 32;
constexpr std::uint64_t aarch32_lr = 14;
constexpr std::uint64_t aarch32_pc = 15;

bool usable(const sampled_register_t* r) noexcept
{
    // Zero counts when there is a path, since it can then be offset 0 in that file; without one it
    // is no address.
    return r != nullptr && (r->value != 0 || r->executable_path != nullptr);
}

std::optional<frame_registers_t> pair_of(const register_values_t& values, std::uint64_t lr, std::uint64_t pc) noexcept
{
    const sampled_register_t* const l = find_register(values, lr);
    const sampled_register_t* const p = find_register(values, pc);
    if (!usable(l) || !usable(p)) {
        return std::nullopt;
    }
    return frame_registers_t{{l->value, l->executable_path}, {p->value, p->executable_path}};
}

}

const sampled_register_t* find_register(const register_values_t& values, std::uint64_t number) noexcept
{
    for (const sampled_register_t& r : values.registers) {
        if (r.number == number) {
            return &r;
        }
    }
    return nullptr;
}

std::optional<frame_registers_t> frame_registers_abi_64(const register_values_t& values) noexcept
{
    return pair_of(values, aarch64_lr, aarch64_pc);
}

std::optional<frame_registers_t> frame_registers_abi_32(const register_values_t& values) noexcept
{
    // On a 64-bit host the 64-bit numbers are tried first, and the 32-bit ones only if that gives
    // no pair.
    if (values.host_is_64_bit) {
        if (auto pair = frame_registers_abi_64(values)) {
            return pair;
        }
    }
    return pair_of(values, aarch32_lr, aarch32_pc);
}

std::optional<frame_registers_t> frame_registers(const register_values_t& values) noexcept
{
    switch (values.abi) {
    case perf_sample_regs_abi_t::abi_32:
        return frame_registers_abi_32(values);
    case perf_sample_regs_abi_t::abi_64:
        if (!values.host_is_64_bit) {
            return std::nullopt;
        }
        return frame_registers_abi_64(values);
    // With no ABI recorded, the host's width decides.
    case perf_sample_regs_abi_t::none:
        return values.host_is_64_bit ? frame_registers_abi_64(values) : frame_registers_abi_32(values);
    }
    // Reached for a value outside the enumerators, which decoding can produce because it converts
    // the record's integer unchecked.
    return std::nullopt;
}

}
