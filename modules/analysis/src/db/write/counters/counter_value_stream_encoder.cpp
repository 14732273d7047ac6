#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "db/codec/codec.hpp"
#include "db/write/packed_word_writer.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace corvane::analysis::db::write {
namespace {

namespace codec = corvane::db::codec;

constexpr std::size_t counter_value_bound = codec::max_size_32 + 2 * codec::max_size_64 + packed_word_room;

/// The fields as write_packed_u32 and write_packed_u64 give them; the last may store a whole
/// word past its bytes. Inlined into each caller: a closure over the fields, called, cost as much
/// as the packing.
[[gnu::always_inline]] inline std::byte* put_counter_fields(std::byte* out, std::uint32_t device, unique_thread_id_t utid,
                                                           std::int64_t duration, std::int64_t value) noexcept
{
    out = put_packed_word(out, static_cast<std::int64_t>(device));
    out = put_packed_word(out, static_cast<std::int64_t>(utid));
    out = put_packed_word(out, duration);
    return put_packed_word(out, value);
}

}

void write_counter_value(capture_db_stream_t& stream,
                         std::int64_t key0,
                         std::uint64_t key1,
                         std::uint32_t device,
                         unique_thread_id_t utid,
                         std::int64_t duration,
                         std::int64_t value)
{
    // Counter values are the most frequent records: encoded straight into the chunk buffer where
    // it has room (else on the stack), without a reservation.
    auto& chunks = stream.chunk_stream();
    corvane::db::write::db_record_location_t location;
    if (std::byte* const out = chunks.append_room(counter_value_bound)) {
        const std::byte* const end = put_counter_fields(out, device, utid, duration, value);
        location = chunks.append_encoded(static_cast<std::size_t>(end - out), counter_value_bound);
    }
    else {
        std::array<std::byte, counter_value_bound> buffer;
        const std::byte* const end = put_counter_fields(buffer.data(), device, utid, duration, value);
        location = chunks.append({buffer.data(), static_cast<std::size_t>(end - buffer.data())});
    }
    stream.push({key0, key1, location.offset, location.length});
}

}
