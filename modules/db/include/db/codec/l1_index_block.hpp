#pragma once

#include "db/codec/l1_index_entry.hpp"

#include "core/packed_int.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// L1 blocks: entries back to back, the first with absolute fields, every later one as the
/// wrapped differences from the previous entry's fields, each field a packed integer.
namespace corvane::db::codec {

template <typename Entry>
inline constexpr std::size_t max_encoded_l1_entry_size = 10 * Entry::field_count;

/// Bytes `encode_l1_block_into` may touch for n entries: their longest encoding and the word a
/// short last field is stored with.
template <typename Entry>
constexpr std::size_t l1_block_bound(std::size_t n) noexcept
{
    return n * max_encoded_l1_entry_size<Entry> + sizeof(std::uint64_t);
}

/// Encodes `entries` (which are in entry order) at out, which has l1_block_bound bytes, and
/// returns the length of the encoding; the bytes past it are left undefined.
template <typename Entry>
std::size_t encode_l1_block_into(std::span<const Entry> entries, std::byte* out) noexcept;

/// Replaces the contents of `block` with the encoding of `entries` (which are in entry order).
template <typename Entry>
void encode_l1_block(std::span<const Entry> entries, std::vector<std::byte>& block);

/// Reads one entry's fields off the front of `in`, each added to the base's (the entry before
/// for the differences of all but the first entry of a block).
template <typename Entry>
typename Entry::fields_t read_l1_fields(std::span<const std::byte>& in, const typename Entry::fields_t& base = {})
{
    typename Entry::fields_t fields{};
    // Away from the block's end every field is read without a bounds check, through a local
    // cursor; an entry that does not decode there is read again below, which says what is wrong.
    // Each field is added to its base as it is read, so that the entry never goes through
    // memory between the decoding and the addition.
    if (in.size() >= Entry::field_count * corvane::codec::max_packed_int_size) [[likely]] {
        const std::byte* at = in.data();
        bool decoded = true;
        for (std::size_t i = 0; i < Entry::field_count; ++i) {
            std::uint64_t f = 0;
            const std::size_t used = corvane::codec::unpack_int_from_ten(at, f);
            fields[i] = f + base[i];
            decoded = decoded && used != 0;
            at += used;
        }
        if (decoded) [[likely]] {
            in = in.subspan(static_cast<std::size_t>(at - in.data()));
            return fields;
        }
    }
    for (std::size_t i = 0; i < Entry::field_count; ++i) {
        const auto [value, used] = corvane::codec::unpack_int<std::uint64_t>(in);
        in = in.subspan(used);
        fields[i] = value + base[i];
    }
    return fields;
}

extern template std::size_t encode_l1_block_into<l1_index_entry_t>(std::span<const l1_index_entry_t>,
                                                                    std::byte*) noexcept;
extern template std::size_t encode_l1_block_into<l1_value_index_entry_t>(std::span<const l1_value_index_entry_t>,
                                                                          std::byte*) noexcept;
extern template void encode_l1_block<l1_index_entry_t>(std::span<const l1_index_entry_t>,
                                                       std::vector<std::byte>&);
extern template void encode_l1_block<l1_value_index_entry_t>(std::span<const l1_value_index_entry_t>,
                                                             std::vector<std::byte>&);

}
