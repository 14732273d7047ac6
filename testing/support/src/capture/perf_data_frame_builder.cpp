#include "test_support/capture/perf_data_frame_builder.hpp"

namespace corvane::test {

std::string packed_block(const std::vector<perf_record_t>& records)
{
    byte_writer_t block;
    for (const auto& record : records) {
        for (const std::uint64_t word : record.words) {
            block.packed_word(word);
        }
    }
    return block.data();
}

perf_data_frame_builder_t::perf_data_frame_builder_t()
{
    bytes_.byte(static_cast<std::uint8_t>(frame_type_t::perf_data));
}

perf_data_frame_builder_t& perf_data_frame_builder_t::block(std::uint32_t cpu,
                                                            const std::vector<perf_record_t>& records)
{
    return block_bytes(cpu, packed_block(records));
}

perf_data_frame_builder_t& perf_data_frame_builder_t::block_bytes(std::uint32_t cpu, const std::string& bytes,
                                                                  std::optional<std::uint32_t> length_word)
{
    bytes_.packed(cpu).u32_le(length_word.value_or(static_cast<std::uint32_t>(bytes.size()))).bytes(bytes);
    return *this;
}

perf_data_frame_builder_t& perf_data_frame_builder_t::raw(const std::string& bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

}
