#pragma once

#include "core/packed_int.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::db::codec {

/// Room put_packed_word needs after out: the longest field and the word stored past a short one.
inline constexpr std::size_t packed_word_room = corvane::codec::max_packed_int_size + sizeof(std::uint64_t);

/// The codec's packed integer (the shortest signed LEB128 of the value) at out, which has
/// packed_word_room bytes; returns the end. Up to eight bytes are spread into one word and stored
/// at once, past the field's end: the lengths of the fields of frequent records vary from record
/// to record, which a loop over the bytes mispredicts.
[[gnu::always_inline]] inline std::byte* put_packed_word(std::byte* out, std::int64_t value) noexcept
{
    if (value >= -64 && value < 64) {
        *out = static_cast<std::byte>(static_cast<std::uint64_t>(value) & 0x7f);
        return out + 1;
    }
    const std::size_t size = corvane::codec::packed_int_size(value);
    if (std::endian::native != std::endian::little || size > 8) [[unlikely]] {
        return out + corvane::codec::pack_int(out, corvane::codec::max_packed_int_size, value);
    }
    // Bits 7k to 7k+6 of the value go to byte k; every byte but the last continues. Most fields
    // take four bytes or fewer, which half the shifts fill.
    if (size <= 4) {
        const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
        std::uint32_t word = (v & 0x7f) | ((v << 1) & 0x7f00) | ((v << 2) & 0x7f'0000) | ((v << 3) & 0x7f00'0000);
        word |= 0x8080'8080U & ((std::uint32_t{1} << (8 * (size - 1))) - 1);
        std::memcpy(out, &word, sizeof word);
        return out + size;
    }
    const auto v = static_cast<std::uint64_t>(value);
    std::uint64_t word = (v & 0x7f) | ((v << 1) & 0x7f00) | ((v << 2) & 0x7f'0000) | ((v << 3) & 0x7f00'0000)
                         | ((v << 4) & 0x7f'0000'0000) | ((v << 5) & 0x7f00'0000'0000) | ((v << 6) & 0x7f'0000'0000'0000)
                         | ((v << 7) & 0x7f00'0000'0000'0000);
    word |= 0x8080'8080'8080'8080ULL & ((std::uint64_t{1} << (8 * (size - 1))) - 1);
    std::memcpy(out, &word, sizeof word);
    return out + size;
}

}
