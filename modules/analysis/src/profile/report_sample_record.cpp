#include "analysis/profile/report_sample_record.hpp"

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

report_sample_t decode_report_sample(std::span<const std::byte> record)
{
    codec::input_span_t in = record;
    report_sample_t sample;
    codec::read(in, sample.source);
    codec::read(in, sample.classification);
    const std::uint64_t frame_count = codec::read_size(in);
    sample.frames.reserve(reservable(frame_count, in));
    for (std::uint64_t i = 0; i < frame_count; ++i) {
        std::uint64_t key = 0;
        report_frame_t& frame = sample.frames.emplace_back();
        codec::read(in, key);
        codec::read(in, frame.offset);
        frame.key = global_symbol_uid_t(key);
    }
    const std::uint64_t pair_count = codec::read_size(in);
    sample.pairs.reserve(reservable(pair_count, in));
    for (std::uint64_t i = 0; i < pair_count; ++i) {
        std::uint64_t column = 0;
        report_column_value_t& pair = sample.pairs.emplace_back();
        codec::read(in, column);
        codec::read(in, pair.value);
        pair.column = backtrace_column_uid_t(column);
    }
    return sample;
}

}
