/*
 * Encodes the fields of one counter value on the stack and appends the encoded bytes to a chunk
 * stream as one record, returning its location.
 */
#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include <array>
#include <span>

namespace corvane::analysis::db::write::detail {

corvane::db::write::db_record_location_t append_counter_value(capture_db_stream_t::buffered_chunk_stream_type& chunks,
                                                              std::uint32_t device,
                                                              unique_thread_id_t utid,
                                                              std::int64_t duration,
                                                              std::int64_t value)
{
    // Left uninitialised: just the bytes before end, which put_counter_fields returns, are
    // appended.
    std::array<std::byte, counter_value_bound> buffer;
    const std::byte* const end = put_counter_fields(buffer.data(), device, utid, duration, value);
    return chunks.append({buffer.data(), static_cast<std::size_t>(end - buffer.data())});
}

}
