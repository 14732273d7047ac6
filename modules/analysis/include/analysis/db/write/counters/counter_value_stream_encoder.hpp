#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include "db/codec/codec.hpp"
#include "db/codec/packed_word.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::analysis::db::write {

namespace detail {

inline constexpr std::size_t counter_value_bound =
    corvane::db::codec::max_size_32 + 2 * corvane::db::codec::max_size_64 + corvane::db::codec::packed_word_room;

/// One field by the packer the caller chose (Bmi2 only in code compiled for BMI2).
template <bool Bmi2>
[[gnu::always_inline]] inline std::byte* put_field(std::byte* out, std::int64_t value) noexcept
{
    return corvane::db::codec::put_packed_word_by<Bmi2>(out, value);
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

/// The leading fields at most this long are kept encoded (counter_leading_fields_t).
inline constexpr std::size_t kept_leading_size = 16;

/// The record added whole where the chunk buffer has no room for it in place (encoded on the
/// stack). Out of line: it happens about once per buffer.
corvane::db::write::db_record_location_t append_counter_value(capture_db_stream_t::buffered_chunk_stream_type& chunks,
                                                              std::uint32_t device,
                                                              unique_thread_id_t utid,
                                                              std::int64_t duration,
                                                              std::int64_t value);

/// Adds the record that `encode` puts at the chunk buffer's end (it returns the record's end),
/// straight into the buffer where it has room, without a reservation; else the record
/// append_counter_value encodes. Then indexes it at (key0, key1).
template <typename Encode>
[[gnu::always_inline]] inline void append_counter_record(capture_db_stream_t& stream,
                                                         std::int64_t key0,
                                                         std::uint64_t key1,
                                                         std::uint32_t device,
                                                         unique_thread_id_t utid,
                                                         std::int64_t duration,
                                                         std::int64_t value,
                                                         Encode&& encode)
{
    auto& chunks = stream.chunk_stream();
    corvane::db::write::db_record_location_t location;
    if (std::byte* const out = chunks.append_room(counter_value_bound)) [[likely]] {
        const std::byte* const end = encode(out);
        location = chunks.append_encoded(static_cast<std::size_t>(end - out), counter_value_bound);
    }
    else {
        location = append_counter_value(chunks, device, utid, duration, value);
    }
    stream.push({key0, key1, location.offset, location.length});
}

}

/// The fields of one counter value record, as write_counter_value takes them.
struct counter_value_fields_t {
    std::uint32_t device = 0;
    unique_thread_id_t utid{};
    std::int64_t duration = 0;
    std::int64_t value = 0;
};

/// The leading fields {device, utid, duration} of a writer's last counter value, kept encoded:
/// a CPU's values mostly follow one another at equal periods with one thread current, so that the
/// next value packs its own field only. Empty (size 0) before the first value and while the
/// fields take more than detail::kept_leading_size bytes.
struct counter_leading_fields_t {
    // Room for a word stored past the last field.
    std::array<std::byte, detail::kept_leading_size + corvane::db::codec::packed_word_room> bytes{};
    // The fields they were encoded from; the value takes no part.
    counter_value_fields_t from;
    std::uint8_t size = 0;
};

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
    detail::append_counter_record(stream, key0, key1, device, utid, duration, value, [&](std::byte* out) {
        return detail::put_counter_fields<Bmi2>(out, device, utid, duration, value);
    });
}

/// write_counter_value through the writer's kept leading fields, which are encoded again when
/// they differ from the value's: the same record and entry.
template <bool Bmi2 = false>
[[gnu::always_inline]] inline void write_counter_value(capture_db_stream_t& stream,
                                                       counter_leading_fields_t& leading,
                                                       std::int64_t key0,
                                                       std::uint64_t key1,
                                                       const counter_value_fields_t& f)
{
    if (leading.size == 0 || leading.from.duration != f.duration || leading.from.utid != f.utid ||
        leading.from.device != f.device) [[unlikely]] {
        std::byte* const start = leading.bytes.data();
        std::byte* end = detail::put_field<Bmi2>(start, static_cast<std::int64_t>(f.device));
        end = detail::put_field<Bmi2>(end, static_cast<std::int64_t>(f.utid));
        // The duration last: a field of up to ten bytes may start where the room ends.
        const auto before_duration = static_cast<std::size_t>(end - start);
        const bool fits = before_duration <= detail::kept_leading_size;
        if (fits) {
            end = detail::put_field<Bmi2>(end, f.duration);
        }
        const auto size = static_cast<std::size_t>(end - start);
        leading.size = fits && size <= detail::kept_leading_size ? static_cast<std::uint8_t>(size) : 0;
        leading.from = f;
        if (leading.size == 0) {
            write_counter_value<Bmi2>(stream, key0, key1, f.device, f.utid, f.duration, f.value);
            return;
        }
    }
    detail::append_counter_record(stream, key0, key1, f.device, f.utid, f.duration, f.value, [&](std::byte* out) {
        // The kept bytes whole, then the value over what lies past them.
        std::memcpy(out, leading.bytes.data(), detail::kept_leading_size);
        return detail::put_field<Bmi2>(out + leading.size, f.value);
    });
}

}
