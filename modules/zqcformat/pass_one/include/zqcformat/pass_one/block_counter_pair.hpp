#pragma once

#include "zqcformat/pass_one/packed_field.hpp"

#include "core/codec/byte_cursor.hpp"
#include "core/packed_int.hpp"
#include "core/packed_word_bmi2.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace corvane::zqcformat::codec {

/// Key 0 is a monotonic_delta time, -1 a daemon_perf_clock time, 1 the thread, 2 the core; every
/// other key names a counter, whose pair is a counter value.
constexpr bool is_counter_value_key(std::int32_t key) noexcept
{
    return key > 2 || key < -1;
}

/// The key a one-byte packed key (first < 0x80) holds: its byte, sign-extended from bit 6.
constexpr std::int32_t one_byte_key(std::uint8_t first) noexcept
{
    return (first & 0x40) != 0 ? static_cast<std::int32_t>(first) - 0x80 : first;
}

/// One (key, value) pair of a counter block.
struct block_counter_pair_t {
    std::int32_t key = 0;
    std::int64_t value = 0;
};

/// Reads the pair at the cursor a byte at a time, with the errors of its fields.
inline block_counter_pair_t read_block_counter_pair_bytewise(corvane::codec::byte_cursor_t& cursor)
{
    const std::int32_t key = read_packed_i32("block_counter.record.key", cursor);
    return {key, corvane::codec::read_packed_int("block_counter.record.value", cursor)};
}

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
            // Counter keys are small: most take one byte.
            const auto first = static_cast<std::uint8_t>(*at);
            const bool short_key = first < 0x80;
            if (short_key) {
                key_length = 1;
                key = static_cast<std::uint64_t>(static_cast<std::int64_t>(one_byte_key(first)));
            }
            if ((short_key || field(at, key_length, key)) && field(at + key_length, value_length, value)) {
                cursor.position = at + key_length + value_length;
                return {static_cast<std::int32_t>(key), static_cast<std::int64_t>(value)};
            }
        }
    }
    return read_block_counter_pair_bytewise(cursor);
}

#if defined(__x86_64__) && defined(__GNUC__)
/// read_block_counter_pair for a processor with BMI2, which the caller has checked: the same
/// pairs, positions and errors, the same byte-wise reads within sixteen bytes of the end.
[[gnu::target("bmi,bmi2")]] inline block_counter_pair_t read_block_counter_pair_bmi2(corvane::codec::byte_cursor_t& cursor)
{
    const std::byte* const at = cursor.position;
    if (at >= cursor.begin && cursor.end - at >= 16) [[likely]] {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        unsigned key_length = 1;
        std::uint64_t key = 0;
        // Counter keys are small: most take one byte.
        const auto first = static_cast<std::uint8_t>(word);
        const bool short_key = first < 0x80;
        if (short_key) {
            key = static_cast<std::uint64_t>(static_cast<std::int64_t>(one_byte_key(first)));
        }
        if (short_key || corvane::codec::unpack_signed_word_from_eight_bmi2(word, key_length, key)) {
            std::memcpy(&word, at + key_length, sizeof word);
            unsigned value_length = 0;
            std::uint64_t value = 0;
            if (corvane::codec::unpack_signed_word_from_eight_bmi2(word, value_length, value)) [[likely]] {
                cursor.position = at + key_length + value_length;
                return {static_cast<std::int32_t>(key), static_cast<std::int64_t>(value)};
            }
        }
    }
    return read_block_counter_pair_bytewise(cursor);
}
#endif

/// Steps over the counter-value pairs at the cursor without decoding their values, up to the
/// first control pair (left unread) or the end; returns how many it stepped over. A pair with a
/// one-byte key and a value of at most eight bytes is stepped over from two loads where sixteen
/// bytes remain; any other pair is read by read_block_counter_pair, so a damaged pair fails with
/// the same error as when read.
inline std::uint64_t skip_counter_values(corvane::codec::byte_cursor_t& cursor)
{
    std::uint64_t count = 0;
    for (;;) {
        if constexpr (std::endian::native == std::endian::little) {
            // Stepped through locals and stored once: through the cursor, its fields were written
            // and read again at every pair.
            const std::byte* step = cursor.position;
            const std::byte* const end = cursor.end;
            if (step >= cursor.begin) [[likely]] {
                while (end - step >= 16) {
                    const auto first = static_cast<std::uint8_t>(*step);
                    // One-byte counter keys are 0x03 to 0x7e; 0x00 to 0x02 and 0x7f (-1) are the
                    // control keys, and from 0x80 the key goes on.
                    if (static_cast<std::uint8_t>(first - 3) >= 0x7c) {
                        if (first < 0x80) {
                            cursor.position = step;
                            return count;
                        }
                        break;
                    }
                    std::uint64_t word;
                    std::memcpy(&word, step + 1, sizeof word);
                    const std::uint64_t ends = ~word & 0x8080808080808080ull;
                    if (ends == 0) [[unlikely]] {
                        break;
                    }
                    step += 2 + std::countr_zero(ends) / 8;
                    ++count;
                }
                cursor.position = step;
            }
        }
        const std::byte* const at = cursor.position;
        if (cursor.empty()) {
            return count;
        }
        if (!is_counter_value_key(read_block_counter_pair(cursor).key)) {
            cursor.position = at;
            return count;
        }
        ++count;
    }
}

}
