/*
 * Packs one SPE sample with its source and frame into a compact byte record, and reads it back.
 * The encoder writes the fields in the exact order the decoder takes them, with no tags between
 * them, so a change to one side needs the same change to the other, to read_spe_operation and to
 * the size bound.
 */
#include "analysis/profile/report_spe_record.hpp"

#include "read_spe_operation.hpp"

#include "db/codec/codec.hpp"

namespace corvane::analysis::profile {

namespace codec = corvane::db::codec;

namespace {

// Five bytes each for source and data source, ten each for frame key, offset, counter count and
// events, and five single bytes: 10 + 40 + 5 = 55.
constexpr std::size_t fixed_bound = 55;
constexpr std::size_t counter_bound = 6;
constexpr std::size_t time_delta_bound = 10;

/// A counter takes its index byte and at least one byte of value.
constexpr std::size_t min_counter_size = 2;

}

// Two counters and a time delta give 55 + 12 + 10 = 77 bytes.
std::size_t report_spe_record_bound(std::size_t counter_count, bool has_time_delta) noexcept
{
    return fixed_bound + counter_bound * counter_count + (has_time_delta ? time_delta_bound : 0);
}

std::span<std::byte> encode_report_spe_record(std::span<std::byte> out,
                                              std::uint32_t source,
                                              const report_frame_t& frame,
                                              const spe_sample_values_t& values)
{
    out = codec::write_packed_u32(out, source);
    out = codec::write_packed_u64(out, static_cast<std::uint64_t>(frame.key));
    out = codec::write_packed_u64(out, frame.offset);
    out = codec::write(out, values.pc_top_byte);
    out = codec::write_size(out, values.counters.size());
    for (const spe_counter_t& counter : values.counters) {
        out = codec::write(out, counter.index);
        out = codec::write_packed_u32(out, counter.value);
    }
    out = codec::write_packed_u64(out, values.events);
    out = codec::write_packed_u32(out, values.data_source);
    out = codec::write(out, values.operation_class);
    out = codec::write(out, values.operation_subclass);
    out = codec::write(out, values.presence);
    out = codec::write(out, static_cast<std::uint8_t>(values.time_delta ? 1 : 0));
    if (values.time_delta) {
        out = codec::write_packed_u64(out, *values.time_delta);
    }
    return out;
}

// Overwrites every field read, so a reused out keeps its counter memory but no old values.
void decode_report_spe_record(std::span<const std::byte> record, report_spe_record_t& out)
{
    sample_record_cursor_t in(record);
    out.source = in.u32();
    out.frame.key = global_symbol_uid_t{in.u64()};
    out.frame.offset = in.u64();
    spe_sample_values_t& values = out.values;
    values.pc_top_byte = in.raw_byte();
    // Checked before the resize: with 9 bytes left, a count above 4 fails.
    const std::size_t counter_count = in.count(min_counter_size);
    values.counters.resize(counter_count);
    for (spe_counter_t& counter : values.counters) {
        counter.index = in.raw_byte();
        counter.value = in.u16();
    }
    read_spe_operation(in, values);
}

report_spe_record_t decode_report_spe_record(std::span<const std::byte> record)
{
    report_spe_record_t out;
    decode_report_spe_record(record, out);
    return out;
}

}
