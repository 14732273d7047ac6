#pragma once

#include "db/codec/l1_index_entry.hpp"

#include "core/packed_int.hpp"

#include <cstddef>
#include <span>
#include <vector>

/// L1 blocks: entries back to back, the first with absolute fields, every later one as the
/// wrapped differences from the previous entry's fields, each field a packed integer.
namespace corvane::db::codec {

template <typename Entry>
inline constexpr std::size_t max_encoded_l1_entry_size = 10 * Entry::field_count;

/// Replaces the contents of `block` with the encoding of `entries` (which are in entry order).
template <typename Entry>
void encode_l1_block(std::span<const Entry> entries, std::vector<std::byte>& block);

/// Reads one entry's raw fields (absolute or differences) off the front of `in`.
template <typename Entry>
typename Entry::fields_t read_l1_fields(std::span<const std::byte>& in)
{
    typename Entry::fields_t fields{};
    for (auto& f : fields) {
        const auto [value, used] = corvane::codec::unpack_int<std::uint64_t>(in);
        in = in.subspan(used);
        f = value;
    }
    return fields;
}

extern template void encode_l1_block<l1_index_entry_t>(std::span<const l1_index_entry_t>,
                                                       std::vector<std::byte>&);
extern template void encode_l1_block<l1_value_index_entry_t>(std::span<const l1_value_index_entry_t>,
                                                             std::vector<std::byte>&);

}
