#pragma once

#include "analysis/images/sampled_address.hpp"
#include "analysis/profile/register_values.hpp"

#include <cstdint>
#include <optional>

namespace corvane::analysis::profile {

/// The link register and program counter of a sample, as sampled addresses.
struct frame_registers_t {
    images::sampled_address_t lr;
    images::sampled_address_t pc;
};

/// The first sampled register with this number, or null.
const sampled_register_t* find_register(const register_values_t& values, std::uint64_t number) noexcept;

/// Registers 30 and 32 of the 64-bit set, when both were sampled and each is non-zero or lies
/// in a mapping.
std::optional<frame_registers_t> frame_registers_abi_64(const register_values_t& values) noexcept;

/// On a 64-bit kernel the 64-bit pair when present; else registers 14 and 15 of the 32-bit set,
/// by the same rule.
std::optional<frame_registers_t> frame_registers_abi_32(const register_values_t& values) noexcept;

/// The pair the sample's ABI names. None for a 64-bit ABI on a machine not marked 64-bit and for
/// a value that names no ABI: the capture is then inconsistent, and its call chain is better
/// taken as recorded than repaired from registers of an unknown set.
std::optional<frame_registers_t> frame_registers(const register_values_t& values) noexcept;

}
