#include "db/codec/l1_index_block.hpp"

#include "db/codec/packed_word.hpp"

#include <bit>
#include <cstring>

namespace corvane::db::codec {

namespace {

/// One entry as the differences of its fields from `previous`'s, each a packed integer; returns
/// the end.
template <typename Entry>
[[gnu::always_inline]] inline std::byte* put_entry_differences(std::byte* at, const typename Entry::fields_t& fields,
                                                               const typename Entry::fields_t& previous) noexcept
{
#pragma GCC unroll 8
    for (std::size_t i = 0; i < Entry::field_count; ++i) {
        // Differences wrap in 64 bits; the reader adds them back the same way.
        at = put_packed_word(at, static_cast<std::int64_t>(fields[i] - previous[i]));
    }
    return at;
}

}

template <typename Entry>
std::size_t encode_l1_block_into(std::span<const Entry> entries, std::byte* const out) noexcept
{
    static_assert(max_encoded_l1_entry_size<Entry> == Entry::field_count * corvane::codec::max_packed_int_size);
    static_assert(Entry::field_count < sizeof(std::uint64_t));
    if (entries.empty()) {
        return 0;
    }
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
