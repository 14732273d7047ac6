#pragma once

#include "db/codec/index_key.hpp"

#include <compare>
#include <cstdint>

namespace corvane::db {

/// Where an L1 block lies in data.db; `size` is the block's exact length without padding.
struct l1_block_location_t {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    friend constexpr auto operator<=>(const l1_block_location_t&, const l1_block_location_t&) = default;
};

/// One closed L1 block of a stream: the keys of its first and last entries and its place.
struct l0_index_entry_t {
    index_key_t first;
    index_key_t last;
    l1_block_location_t l1_offset;

    /// Member order is the order readers sort a stream's entries in.
    friend constexpr auto operator<=>(const l0_index_entry_t&, const l0_index_entry_t&) = default;
};

}
