#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "db/codec/codec.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace corvane::analysis::db::write {

void write_counter_value(capture_db_stream_t& stream,
                         std::int64_t key0,
                         std::uint64_t key1,
                         std::uint32_t device,
                         unique_thread_id_t utid,
                         std::int64_t duration,
                         std::int64_t value)
{
    namespace codec = corvane::db::codec;
    // Counter values are the most frequent records: encoded on the stack, without a reservation.
    std::array<std::byte, codec::max_size_32 + 3 * codec::max_size_64> buffer{};
    codec::output_span_t rest = codec::write_packed_u32(codec::output_span_t(buffer), device);
    rest = codec::write_packed_u64(rest, static_cast<std::uint64_t>(utid));
    rest = codec::write_packed_u64(rest, static_cast<std::uint64_t>(duration));
    rest = codec::write_packed_u64(rest, static_cast<std::uint64_t>(value));
    const std::span<const std::byte> record(buffer.data(), buffer.size() - rest.size());
    const auto location = stream.chunk_stream().append(record);
    stream.push({key0, key1, location.offset, location.length});
}

}
