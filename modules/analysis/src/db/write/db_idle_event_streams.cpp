/*
 * Appends each idle state change, a core number and a flag, to one machine-wide stream and pushes
 * an index entry pointing at it.
 */
#include "analysis/db/write/db_idle_event_streams.hpp"

#include "db/codec/codec.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace corvane::analysis::db::write {

db_idle_event_streams_t::db_idle_event_streams_t(capture_db_root_t& root)
    : stream(create_machine_stream(root, db_root_type_key_t::idle))
{
}

void db_idle_event_streams_t::write(std::int64_t t, std::uint32_t core, bool state)
{
    namespace codec = corvane::db::codec;
    // The most frequent fixed record: built on the stack and appended, without a reservation.
    std::array<std::byte, 10> buffer{};
    codec::output_span_t rest = codec::write_packed_u32(codec::output_span_t(buffer), core);
    rest = codec::write(rest, state);
    // The codec returns the unused tail, so 7 bytes left of 10 mean a 3-byte record.
    const std::span<const std::byte> record(buffer.data(), buffer.size() - rest.size());
    const auto location = stream.chunk_stream().append(record);
    stream.push({t, sequence, location.offset, location.length});
    // Keeps entries with equal times distinct.
    ++sequence;
}

}
