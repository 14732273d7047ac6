#pragma once

#include <cstdint>
#include <limits>

namespace corvane::elfdwarf::detail {

/// address + size, held at the top of the address space: sizes read from an image can be huge.
inline constexpr std::uint64_t saturating_end(std::uint64_t address, std::uint64_t size) noexcept
{
    return size > std::numeric_limits<std::uint64_t>::max() - address ? std::numeric_limits<std::uint64_t>::max()
                                                                       : address + size;
}

}
