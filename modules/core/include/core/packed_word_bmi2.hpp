#pragma once

#include <bit>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace corvane::codec {

/// The signed LEB128 integer whose bytes start eight little-endian bytes (`word`), for a
/// processor with BMI2, which the caller has checked: sets length (1 to 8) and the sign-extended
/// value, its seven-bit groups gathered by one instruction. False when all eight bytes continue.
[[gnu::target("bmi,bmi2")]] inline bool unpack_signed_word_from_eight_bmi2(std::uint64_t word,
                                                                           unsigned& length,
                                                                           std::uint64_t& value) noexcept
{
    const std::uint64_t ends = ~word & 0x8080808080808080ull;
    if (ends == 0) {
        return false;
    }
    // Groups of the bytes after the integer land above its 7 * length bits, which the shifts
    // that extend its sign push out.
    const std::uint64_t groups = _pext_u64(word, 0x7F7F7F7F7F7F7F7Full);
    length = static_cast<unsigned>(std::countr_zero(ends)) / 8 + 1;
    const unsigned unused = 64 - 7 * length;
    value = static_cast<std::uint64_t>(static_cast<std::int64_t>(groups << unused) >> unused);
    return true;
}

}

#endif
