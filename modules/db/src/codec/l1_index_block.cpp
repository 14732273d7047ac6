#include "db/codec/l1_index_block.hpp"

#include "core/assertion_failure.hpp"
#include "core/packed_int.hpp"

namespace corvane::db::codec {

template <typename Entry>
void encode_l1_block(std::span<const Entry> entries, std::vector<std::byte>& block)
{
    block.resize(entries.size() * max_encoded_l1_entry_size<Entry>);
    std::byte* out = block.data();
    std::byte* const end = block.data() + block.size();
    typename Entry::fields_t previous{};
    for (const Entry& e : entries) {
        const typename Entry::fields_t fields = e.fields();
        for (std::size_t i = 0; i < Entry::field_count; ++i) {
            // Differences wrap in 64 bits; the reader adds them back the same way.
            const auto delta = static_cast<std::int64_t>(fields[i] - previous[i]);
            const std::size_t n = corvane::codec::pack_int(out, static_cast<std::size_t>(end - out), delta);
            CORVANE_CHECK(n != 0);
            out += n;
        }
        previous = fields;
    }
    block.resize(static_cast<std::size_t>(out - block.data()));
}

template void encode_l1_block<l1_index_entry_t>(std::span<const l1_index_entry_t>, std::vector<std::byte>&);
template void encode_l1_block<l1_value_index_entry_t>(std::span<const l1_value_index_entry_t>,
                                                      std::vector<std::byte>&);

}
