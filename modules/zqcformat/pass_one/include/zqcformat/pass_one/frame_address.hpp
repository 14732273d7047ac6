#pragma once

#include <compare>
#include <cstdint>

namespace corvane::zqcformat::state {

/// One capture frame: the data file, the offset of its payload (the byte after the length word)
/// and the payload's length. Ordered by file, offset, then length.
struct frame_address_t {
    std::uint32_t data_file = 0;
    std::uint64_t offset = 0;
    std::uint64_t frame_length = 0;

    friend auto operator<=>(const frame_address_t&, const frame_address_t&) = default;
};

}
