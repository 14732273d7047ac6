#include "analysis/profile/report_sample_record.hpp"

#include "sample_record_cursor.hpp"

#include "db/codec/codec.hpp"
#include "db/codec/packed_word.hpp"

#include <algorithm>

namespace corvane::analysis::profile {

namespace codec = corvane::db::codec;

std::size_t report_sample_record_bound(std::size_t frame_count, std::size_t pair_count)
{
    return 2 * codec::max_size_32 + 2 * codec::max_size_count + 2 * codec::max_size_64 * (frame_count + pair_count);
}

namespace {

/// Packs the fields as the index blocks do, one word stored per field, while the output has room
/// for the word past the field; the last fields of a nearly full output go through the checked
/// writer, which fails a write that does not fit.
struct packed_output_t {
    std::byte* at;
    std::byte* end;

    void put(std::int64_t value)
    {
        if (static_cast<std::size_t>(end - at) >= codec::packed_word_room) [[likely]] {
            at = codec::put_packed_word(at, value);
            return;
        }
        at = codec::write_packed(std::span<std::byte>(at, end), value).data();
    }
};

}

std::span<std::byte> encode_report_sample(std::span<std::byte> out,
                                          std::uint32_t source,
                                          std::uint32_t classification,
                                          std::span<const report_frame_t> frames,
                                          std::span<const report_column_value_t> pairs)
{
    // 32-bit fields are zero-extended.
    packed_output_t o{out.data(), out.data() + out.size()};
    o.put(static_cast<std::int64_t>(source));
    o.put(static_cast<std::int64_t>(classification));
    o.put(static_cast<std::int64_t>(frames.size()));
    for (const report_frame_t& frame : frames) {
        o.put(static_cast<std::int64_t>(frame.key));
        o.put(static_cast<std::int64_t>(frame.offset));
    }
    o.put(static_cast<std::int64_t>(pairs.size()));
    for (const report_column_value_t& pair : pairs) {
        o.put(static_cast<std::int64_t>(pair.column));
        o.put(static_cast<std::int64_t>(pair.value));
    }
    return out.subspan(static_cast<std::size_t>(o.at - out.data()));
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
