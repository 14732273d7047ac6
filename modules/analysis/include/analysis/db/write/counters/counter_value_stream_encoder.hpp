#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include "db/codec/codec.hpp"
#include "db/codec/packed_word.hpp"

#include <cstddef>
#include <cstdint>

namespace corvane::analysis::db::write {

namespace detail {

inline constexpr std::size_t counter_value_bound =
    corvane::db::codec::max_size_32 + 2 * corvane::db::codec::max_size_64 + corvane::db::codec::packed_word_room;

/// One field by the packer the caller chose (Bmi2 only in code compiled for BMI2).
template <bool Bmi2>
[[gnu::always_inline]] inline std::byte* put_field(std::byte* out, std::int64_t value) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Bmi2) {
        return corvane::db::codec::put_packed_word_bmi2(out, value);
    }
#endif
    return corvane::db::codec::put_packed_word(out, value);
}

/// The fields as write_packed_u32 and write_packed_u64 give them; the last may store a whole
/// word past its bytes.
template <bool Bmi2 = false>
[[gnu::always_inline]] inline std::byte* put_counter_fields(std::byte* out, std::uint32_t device, unique_thread_id_t utid,
                                                           std::int64_t duration, std::int64_t value) noexcept
{
    out = put_field<Bmi2>(out, static_cast<std::int64_t>(device));
    out = put_field<Bmi2>(out, static_cast<std::int64_t>(utid));
    out = put_field<Bmi2>(out, duration);
    return put_field<Bmi2>(out, value);
}

/// The record added whole where the chunk buffer has no room for it in place (encoded on the
/// stack). Out of line: it happens about once per buffer.
corvane::db::write::db_record_location_t append_counter_value(capture_db_stream_t::buffered_chunk_stream_type& chunks,
                                                              std::uint32_t device,
                                                              unique_thread_id_t utid,
                                                              std::int64_t duration,
                                                              std::int64_t value);

}

/// Appends one counter value record {device, utid, duration, value} to the stream and indexes it
/// at (key0, key1). The utid is all ones for a value that belongs to no thread; the duration is
/// the span from key0 that the value covers, 0 for an instant. Inline: counter values are the most
/// frequent records, and a call with seven arguments cost a fifth of their encoding. Bmi2 packs
/// the fields by BMI2 instructions, for a caller compiled for them that has checked the processor.
template <bool Bmi2 = false>
[[gnu::always_inline]] inline void write_counter_value(capture_db_stream_t& stream,
                                                       std::int64_t key0,
                                                       std::uint64_t key1,
                                                       std::uint32_t device,
                                                       unique_thread_id_t utid,
                                                       std::int64_t duration,
                                                       std::int64_t value)
{
    // Encoded straight into the chunk buffer where it has room, without a reservation.
    auto& chunks = stream.chunk_stream();
    corvane::db::write::db_record_location_t location;
    if (std::byte* const out = chunks.append_room(detail::counter_value_bound)) [[likely]] {
        const std::byte* const end = detail::put_counter_fields<Bmi2>(out, device, utid, duration, value);
        location = chunks.append_encoded(static_cast<std::size_t>(end - out), detail::counter_value_bound);
    }
    else {
        location = detail::append_counter_value(chunks, device, utid, duration, value);
    }
    stream.push({key0, key1, location.offset, location.length});
}

}
