#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::elfdwarf::detail {

/// Size of the T32 instruction that starts with this halfword: 4 above 0xE7FF, else 2.
inline constexpr std::uint64_t t32_instruction_size(std::uint16_t first_halfword) noexcept
{
    return first_halfword > 0xE7FF ? 4 : 2;
}

/// The little-endian halfword at offset; the caller keeps offset + 2 within the bytes.
std::uint16_t read_halfword(std::span<const std::byte> bytes, std::size_t offset);

/// True when [base + offset, base + offset + length) splits into whole T32 instructions. Both
/// ends must be even and the range inside the bytes (assertions).
bool is_whole_t32_range(std::span<const std::byte> bytes, std::uint64_t base, std::uint64_t offset, std::uint64_t length);

}
