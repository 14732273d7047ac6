#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "db/codec/codec.hpp"
#include "db/write/packed_word_writer.hpp"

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
    // Counter values are the most frequent records: encoded on the stack, without a reservation,
    // with the fields as write_packed_u32 and write_packed_u64 give them. The last field may
    // store a whole word past its bytes.
    std::array<std::byte, codec::max_size_32 + 2 * codec::max_size_64 + packed_word_room> buffer;
    std::byte* end = put_packed_word(buffer.data(), static_cast<std::int64_t>(device));
    end = put_packed_word(end, static_cast<std::int64_t>(utid));
    end = put_packed_word(end, duration);
    end = put_packed_word(end, value);
    const std::span<const std::byte> record(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto location = stream.chunk_stream().append(record);
    stream.push({key0, key1, location.offset, location.length});
}

}
