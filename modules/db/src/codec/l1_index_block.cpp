#include "db/codec/l1_index_block.hpp"

#include "db/codec/packed_word.hpp"

namespace corvane::db::codec {

template <typename Entry>
std::size_t encode_l1_block_into(std::span<const Entry> entries, std::byte* const out) noexcept
{
    static_assert(max_encoded_l1_entry_size<Entry> == Entry::field_count * corvane::codec::max_packed_int_size);
    std::byte* at = out;
    typename Entry::fields_t previous{};
    for (const Entry& e : entries) {
        const typename Entry::fields_t fields = e.fields();
        // Unrolled, so that the fields stay in registers: a block holds thousands of entries.
#pragma GCC unroll 8
        for (std::size_t i = 0; i < Entry::field_count; ++i) {
            // Differences wrap in 64 bits; the reader adds them back the same way.
            at = put_packed_word(at, static_cast<std::int64_t>(fields[i] - previous[i]));
        }
        previous = fields;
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
