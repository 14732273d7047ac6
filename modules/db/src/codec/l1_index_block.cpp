#include "db/codec/l1_index_block.hpp"

#include "core/processor_features.hpp"
#include "db/codec/packed_word.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corvane::db::codec {

namespace {

/// One entry as the differences of its fields from `previous`'s, each a packed integer; returns
/// the end. Bmi2 packs them by BMI2 instructions, for a caller compiled for them.
template <typename Entry, bool Bmi2 = false>
[[gnu::always_inline]] inline std::byte* put_entry_differences(std::byte* at, const typename Entry::fields_t& fields,
                                                               const typename Entry::fields_t& previous) noexcept
{
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Entry::field_count; ++i) {
        // Differences wrap in 64 bits; the reader adds them back the same way.
        at = put_packed_word_by<Bmi2>(at, static_cast<std::int64_t>(fields[i] - previous[i]));
    }
    return at;
}

#if defined(__x86_64__) && defined(__GNUC__)
/// The capture database's blocks are the most frequent: where the processor has AVX2 and BMI2,
/// an entry's four differences are taken and tested in one register.
const bool has_wide_entry_encoder = processor_has_avx2_bmi2();

static_assert(sizeof(l1_index_entry_t) == 4 * sizeof(std::uint64_t) && offsetof(l1_index_entry_t, key0) == 0 &&
              offsetof(l1_index_entry_t, key1) == 8 && offsetof(l1_index_entry_t, offset) == 16 &&
              offsetof(l1_index_entry_t, length) == 24);

/// encode_l1_block_into of four-field entries with AVX2: the same bytes.
[[gnu::target("avx2,bmi,bmi2")]] std::size_t encode_four_field_block_avx2(std::span<const l1_index_entry_t> entries,
                                                                          std::byte* const out) noexcept
{
    std::byte* at = put_entry_differences<l1_index_entry_t, true>(out, entries.front().fields(), {});
    const __m256i bias = _mm256_set1_epi64x(64);
    const __m256i above_byte = _mm256_set1_epi64x(~std::int64_t{0x7f});
    // The low byte of each field to the front of its half: fields 0 and 1, then 2 and 3.
    const __m256i low_bytes = _mm256_setr_epi8(0, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 8, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (std::size_t n = 1; n < entries.size(); ++n) {
        const __m256i fields = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&entries[n]));
        const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&entries[n - 1]));
        // As encode_l1_block_into's word: each difference biased by 64 below 128 is one byte.
        const __m256i biased = _mm256_add_epi64(_mm256_sub_epi64(fields, previous), bias);
        if (_mm256_testz_si256(biased, above_byte)) [[likely]] {
            const __m256i packed = _mm256_shuffle_epi8(biased, low_bytes);
            const auto front = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(packed))) & 0xffff;
            const auto back = static_cast<std::uint32_t>(_mm256_extract_epi16(packed, 8)) & 0xffff;
            const std::uint64_t word = (front | (back << 16)) ^ 0x4040'4040U;
            std::memcpy(at, &word, sizeof word);
            at += l1_index_entry_t::field_count;
            continue;
        }
        at = put_entry_differences<l1_index_entry_t, true>(at, entries[n].fields(), entries[n - 1].fields());
    }
    return static_cast<std::size_t>(at - out);
}
#endif

}

template <typename Entry>
std::size_t encode_l1_block_into(std::span<const Entry> entries, std::byte* const out) noexcept
{
    static_assert(max_encoded_l1_entry_size<Entry> == Entry::field_count * corvane::codec::max_packed_int_size);
    static_assert(Entry::field_count < sizeof(std::uint64_t));
    if (entries.empty()) {
        return 0;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (std::is_same_v<Entry, l1_index_entry_t>) {
        if (has_wide_entry_encoder) {
            return encode_four_field_block_avx2(entries, out);
        }
    }
#endif
    std::byte* at = put_entry_differences<Entry>(out, entries.front().fields(), {});
    for (std::size_t n = 1; n < entries.size(); ++n) {
        const typename Entry::fields_t fields = entries[n].fields();
        const typename Entry::fields_t previous = entries[n - 1].fields();
        // Most entries of a stream written in order differ from the one before by little in
        // every field: when each difference lies in [-64, 64), it is one byte, its low seven
        // bits, and the entry goes out as one word (the bound leaves room past the last entry).
        // Biased by 64, such a difference is below 128, and its byte is the biased one with bit
        // 6 flipped. Key0 is tried first: streams whose key0 grow by more (sample times) then
        // pay one comparison per entry.
        const std::uint64_t biased_key0 = fields[0] - previous[0] + 64;
        if (biased_key0 < 128) {
            std::uint64_t biased_bits = 0;
            std::uint64_t word = biased_key0;
#pragma GCC unroll 8
            for (std::size_t i = 1; i < Entry::field_count; ++i) {
                const std::uint64_t biased = fields[i] - previous[i] + 64;
                biased_bits |= biased;
                word |= biased << (8 * i);
            }
            if (biased_bits < 128 && std::endian::native == std::endian::little) [[likely]] {
                word ^= 0x4040'4040'4040'4040ULL;
                std::memcpy(at, &word, sizeof word);
                at += Entry::field_count;
                continue;
            }
        }
        // Read again rather than kept, so that the word's loop keeps its registers.
        at = put_entry_differences<Entry>(at, entries[n].fields(), entries[n - 1].fields());
    }
    return static_cast<std::size_t>(at - out);
}

template <typename Entry>
void encode_l1_block(std::span<const Entry> entries, std::vector<std::byte>& block)
{
    block.resize(l1_block_bound<Entry>(entries.size()));
    block.resize(encode_l1_block_into<Entry>(entries, block.data()));
}

template std::size_t encode_l1_block_into<l1_index_entry_t>(std::span<const l1_index_entry_t>, std::byte*) noexcept;
template std::size_t encode_l1_block_into<l1_value_index_entry_t>(std::span<const l1_value_index_entry_t>,
                                                                  std::byte*) noexcept;
template void encode_l1_block<l1_index_entry_t>(std::span<const l1_index_entry_t>, std::vector<std::byte>&);
template void encode_l1_block<l1_value_index_entry_t>(std::span<const l1_value_index_entry_t>,
                                                      std::vector<std::byte>&);

}
