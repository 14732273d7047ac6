/*
 * Builds a perf data frame from blocks of records, one CPU to a block. Records are flattened to
 * packed words, prefixed with the CPU and a byte length, and appended after the frame type that
 * the constructor writes. time_ordered_perf_frame() works on top of this, splitting timed records
 * by CPU and sorting each share.
 */
#include "test_support/capture/perf_data_frame_builder.hpp"

#include <algorithm>
#include <map>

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
    // The length counts encoded bytes, not words or records; a given length word replaces the
    // number alone.
    bytes_.packed(cpu).u32_le(length_word.value_or(static_cast<std::uint32_t>(bytes.size()))).bytes(bytes);
    return *this;
}

perf_data_frame_builder_t& perf_data_frame_builder_t::raw(const std::string& bytes)
{
    bytes_.bytes(bytes);
    return *this;
}

frame_t time_ordered_perf_frame(const std::vector<timed_perf_record_t>& records)
{
    // The ordered map emits blocks by rising CPU number. The pointers refer to the caller's
    // records, which stay unchanged throughout.
    std::map<std::uint32_t, std::vector<const timed_perf_record_t*>> per_cpu;
    for (const timed_perf_record_t& record : records) {
        per_cpu[record.cpu].push_back(&record);
    }
    perf_data_frame_builder_t frame;
    for (auto& [cpu, cpu_records] : per_cpu) {
        // Time order holds within a CPU only. The sort is stable, so records with equal times keep
        // the order in which they were given.
        std::stable_sort(cpu_records.begin(), cpu_records.end(),
                         [](const timed_perf_record_t* a, const timed_perf_record_t* b) { return a->time < b->time; });
        std::vector<perf_record_t> block;
        block.reserve(cpu_records.size());
        for (const timed_perf_record_t* record : cpu_records) {
            block.push_back(record->record);
        }
        frame.block(cpu, block);
    }
    return frame.frame();
}

}
