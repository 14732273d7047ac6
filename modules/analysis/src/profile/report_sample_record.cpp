#include "analysis/profile/report_sample_record.hpp"

#include "sample_record_cursor.hpp"

#include "db/codec/codec.hpp"

#include <algorithm>

namespace corvane::analysis::profile {

namespace codec = corvane::db::codec;

std::size_t report_sample_record_bound(std::size_t frame_count, std::size_t pair_count)
{
    return 2 * codec::max_size_32 + 2 * codec::max_size_count + 2 * codec::max_size_64 * (frame_count + pair_count);
}

std::span<std::byte> encode_report_sample(std::span<std::byte> out,
                                          std::uint32_t source,
                                          std::uint32_t classification,
                                          std::span<const report_frame_t> frames,
                                          std::span<const report_column_value_t> pairs)
{
    out = codec::write(out, source);
    out = codec::write(out, classification);
    out = codec::write_size(out, frames.size());
    for (const report_frame_t& frame : frames) {
        out = codec::write(out, static_cast<std::uint64_t>(frame.key));
        out = codec::write(out, frame.offset);
    }
    out = codec::write_size(out, pairs.size());
    for (const report_column_value_t& pair : pairs) {
        out = codec::write(out, static_cast<std::uint64_t>(pair.column));
        out = codec::write(out, pair.value);
    }
    return out;
}

namespace {

/// Every pair takes at least two bytes, which bounds what a count can reserve.
std::size_t reservable(std::uint64_t count, std::span<const std::byte> rest)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, rest.size() / 2));
}

}

void decode_report_sample(std::span<const std::byte> record, report_sample_t& sample)
{
    // The packed integers are read inline: the call-path tables decode every sample of a report.
    sample_record_cursor_t in(record);
    sample.source = in.u32();
    sample.classification = in.u32();
    const std::uint64_t frame_count = in.u64();
    sample.frames.clear();
    sample.frames.reserve(reservable(frame_count, in.rest_bytes()));
    for (std::uint64_t i = 0; i < frame_count; ++i) {
        const global_symbol_uid_t key{in.u64()};
        sample.frames.push_back({key, in.u64()});
    }
    const std::uint64_t pair_count = in.u64();
    sample.pairs.clear();
    sample.pairs.reserve(reservable(pair_count, in.rest_bytes()));
    for (std::uint64_t i = 0; i < pair_count; ++i) {
        const backtrace_column_uid_t column{in.u64()};
        sample.pairs.push_back({column, in.u64()});
    }
}

report_sample_t decode_report_sample(std::span<const std::byte> record)
{
    report_sample_t sample;
    decode_report_sample(record, sample);
    return sample;
}

}
