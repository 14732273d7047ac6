#pragma once

#include "core/packed_int.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvane::db::codec {

namespace detail {

/// packed_int_size of a value whose magnitude's highest set bit is the index.
inline constexpr std::array<std::uint8_t, 64> packed_size_by_top_bit = [] {
    std::array<std::uint8_t, 64> sizes{};
    for (std::size_t bit = 0; bit < sizes.size(); ++bit) {
        // The significant bits and the sign bit, seven to a byte.
        sizes[bit] = static_cast<std::uint8_t>((bit + 2 + 6) / 7);
    }
    return sizes;
}();

/// The continuation bits of a field of 1 to 8 bytes: the top bit of every byte but the last.
inline constexpr std::array<std::uint64_t, 9> continuation_bits = [] {
    std::array<std::uint64_t, 9> bits{};
    for (std::size_t size = 2; size < bits.size(); ++size) {
        bits[size] = 0x8080'8080'8080'8080ULL & ((std::uint64_t{1} << (8 * (size - 1))) - 1);
    }
    return bits;
}();

}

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
    // The size as packed_int_size gives it, from a table by the magnitude's highest bit: a
    // division by seven per field costs more than the packing. Or-ing 1 in changes no size.
    const auto magnitude = static_cast<std::uint64_t>(value ^ (value >> 63)) | 1;
    const std::size_t size = detail::packed_size_by_top_bit[63 - std::countl_zero(magnitude)];
    if (std::endian::native != std::endian::little || size > 8) [[unlikely]] {
        return out + corvane::codec::pack_int(out, corvane::codec::max_packed_int_size, value);
    }
    // Bits 7k to 7k+6 of the value go to byte k, spread by halving the groups: halves apart, then
    // quarters, then single groups. Most fields take four bytes or fewer, which need two steps.
    if (size <= 4) {
        const auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
        std::uint32_t word = (v & 0x3fff) | ((v << 2) & 0x3fff'0000);
        word = (word & 0x007f'007f) | ((word << 1) & 0x7f00'7f00);
        word |= static_cast<std::uint32_t>(detail::continuation_bits[size]);
        std::memcpy(out, &word, sizeof word);
        return out + size;
    }
    const auto v = static_cast<std::uint64_t>(value);
    std::uint64_t word = (v & 0x0fff'ffff) | ((v << 4) & 0x0fff'ffff'0000'0000);
    word = (word & 0x0000'3fff'0000'3fff) | ((word << 2) & 0x3fff'0000'3fff'0000);
    word = (word & 0x007f'007f'007f'007f) | ((word << 1) & 0x7f00'7f00'7f00'7f00);
    word |= detail::continuation_bits[size];
    std::memcpy(out, &word, sizeof word);
    return out + size;
}

#if defined(__x86_64__) && defined(__GNUC__)
/// put_packed_word for a processor with BMI2, which the caller has checked: the same bytes, the
/// groups of a field of up to eight bytes spread by one instruction and stored as a whole word.
/// Inlined only into callers compiled for BMI2.
[[gnu::target("bmi,bmi2")]] inline std::byte* put_packed_word_bmi2(std::byte* out, std::int64_t value) noexcept
{
    if (value >= -64 && value < 64) {
        *out = static_cast<std::byte>(static_cast<std::uint64_t>(value) & 0x7f);
        return out + 1;
    }
    const auto magnitude = static_cast<std::uint64_t>(value ^ (value >> 63)) | 1;
    const std::size_t size = detail::packed_size_by_top_bit[63 - std::countl_zero(magnitude)];
    if (size > 8) [[unlikely]] {
        return out + corvane::codec::pack_int(out, corvane::codec::max_packed_int_size, value);
    }
    const std::uint64_t word =
        _pdep_u64(static_cast<std::uint64_t>(value), 0x7f7f'7f7f'7f7f'7f7fULL) | detail::continuation_bits[size];
    std::memcpy(out, &word, sizeof word);
    return out + size;
}
#endif

/// put_packed_word by the packer the caller chose: Bmi2 only in code compiled for BMI2 that has
/// checked the processor.
template <bool Bmi2>
[[gnu::always_inline]] inline std::byte* put_packed_word_by(std::byte* out, std::int64_t value) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Bmi2) {
        return put_packed_word_bmi2(out, value);
    }
#endif
    return put_packed_word(out, value);
}

}
