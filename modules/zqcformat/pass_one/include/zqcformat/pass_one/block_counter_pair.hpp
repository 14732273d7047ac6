#pragma once

#include "zqcformat/pass_one/packed_field.hpp"

#include "core/codec/byte_cursor.hpp"
#include "core/packed_int.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace corvane::zqcformat::codec {

/// One (key, value) pair of a counter block.
struct block_counter_pair_t {
    std::int32_t key = 0;
    std::int64_t value = 0;
};

/// Reads the pair at the cursor: the key as read_packed_i32 and the value as read_packed_int give
/// them, with their errors. Where sixteen bytes remain, each field is decoded from one eight-byte
/// load: the values' lengths vary from pair to pair, which a loop over the bytes mispredicts.
inline block_counter_pair_t read_block_counter_pair(corvane::codec::byte_cursor_t& cursor)
{
    const std::byte* const at = cursor.position;
    if constexpr (std::endian::native == std::endian::little) {
        if (at >= cursor.begin && cursor.end - at >= 16) [[likely]] {
            const auto field = [](const std::byte* p, unsigned& length, std::uint64_t& x) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                if (!corvane::codec::unpack_word_from_eight(word, length, x)) {
                    return false;
                }
                // At most 56 bits: the sign bit of the last group always extends.
                const unsigned bits = 7 * length;
                if ((x >> (bits - 1)) & 1) {
                    x |= ~std::uint64_t{0} << bits;
                }
                return true;
            };
            unsigned key_length = 0;
            unsigned value_length = 0;
            std::uint64_t key = 0;
            std::uint64_t value = 0;
            if (field(at, key_length, key) && field(at + key_length, value_length, value)) {
                cursor.position = at + key_length + value_length;
                return {static_cast<std::int32_t>(key), static_cast<std::int64_t>(value)};
            }
        }
    }
    const std::int32_t key = read_packed_i32("block_counter.record.key", cursor);
    return {key, corvane::codec::read_packed_int("block_counter.record.value", cursor)};
}

}
