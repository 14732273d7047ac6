/*
 * Decodes one SPE sample from a packed record: source, thread and program counter first, then the
 * counters, and finally the operation, which read_spe_operation takes from the same cursor. The
 * counters end up sorted by index with no index twice, whatever order the record has them in.
 */
#include "analysis/profile/decode_spe_sample.hpp"

#include "read_spe_operation.hpp"

#include <algorithm>
#include <cstdint>

namespace corvane::analysis::profile {
namespace {

/// The smallest encoding of one counter: its index byte and a one-byte packed value.
constexpr std::size_t min_counter_size = 2;

/// Inserts the counter at its place by index.
void insert_counter(std::vector<spe_counter_t>& counters, spe_counter_t counter)
{
    // Finds the first counter whose index is not below the new one. With 1 and 4 present, 3 goes
    // in before 4, while a second 4 lands on its equal and fails the check.
    const auto it = std::lower_bound(counters.begin(), counters.end(), counter.index,
                                     [](const spe_counter_t& c, std::uint8_t index) { return c.index < index; });
    const bool inserted = it == counters.end() || it->index != counter.index;
    CORVANE_CHECK(inserted);
    counters.insert(it, counter);
}

}

void decode_spe_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths, spe_sample_t& out)
{
    sample_record_cursor_t in(record);
    out.source = in.u32();
    out.thread = unique_thread_id_t{in.u64()};
    out.pc.relative_offset_or_address = in.u64();
    out.pc.executable_path = in.path(paths);

    spe_sample_values_t& values = out.values;
    values.pc_top_byte = in.raw_byte();
    const std::size_t counter_count = in.count(min_counter_size);
    // Needed when out is reused: counters of the previous sample would be taken for duplicates.
    values.counters.clear();
    values.counters.reserve(counter_count);
    for (std::size_t i = 0; i < counter_count; ++i) {
        spe_counter_t counter;
        counter.index = in.raw_byte();
        counter.value = in.u16();
        insert_counter(values.counters, counter);
    }
    // Has to come last, as the cursor now stands just behind the counters.
    read_spe_operation(in, values);
}

spe_sample_t decode_spe_sample(std::span<const std::byte> record, const db::executable_path_map_t& paths)
{
    spe_sample_t sample;
    decode_spe_sample(record, paths, sample);
    return sample;
}

}
