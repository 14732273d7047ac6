/*
 * Encodes SPE sample records and appends them to a stream, with the cpu and thread id ahead of the
 * body. The body has two encoders that keep the same field order: a fast one that stores whole
 * words through a raw pointer, and one that goes through the codec's span writes.
 * encode_spe_record picks between them by the room left in the output.
 */
#include "analysis/db/write/db_spe_event_streams.hpp"

#include "db/write/packed_word_writer.hpp"

namespace corvane::analysis::db::write {
namespace {

namespace codec = corvane::db::codec;

// Covers the fields found in each record, cpu and utid included, which is why encode_spe_record
// takes cpu_and_utid_size off again.
constexpr std::size_t fixed_size = 65;
constexpr std::size_t size_per_counter = 6;
constexpr std::size_t interval_size = 10;
constexpr std::size_t cpu_and_utid_size = codec::max_size_32 + codec::max_size_64;

/// encode_spe_record with room for every field's word store.
codec::output_span_t encode_spe_record_in_words(codec::output_span_t out, const spe_record_body_t& body)
{
    // p advances without bounds checks. The caller has to prove the room first, including the
    // spare word that a store may touch past the last field.
    std::byte* p = out.data();
    const auto put_byte = [&p](std::uint8_t value) { *p++ = static_cast<std::byte>(value); };
    p = put_packed_word(p, static_cast<std::int64_t>(body.address));
    p = put_packed_word(p, body.path);
    put_byte(body.pc_flags);
    p = put_packed_word(p, static_cast<std::int64_t>(body.counters.size()));
    for (const auto& counter : body.counters) {
        put_byte(counter.index);
        p = put_packed_word(p, counter.value);
    }
    p = put_packed_word(p, static_cast<std::int64_t>(body.events));
    p = put_packed_word(p, body.data_source);
    put_byte(body.operation_class);
    put_byte(body.operation_subclass);
    put_byte(body.present);
    // This byte tells a reader whether the optional interval follows.
    put_byte(body.interval ? 1 : 0);
    if (body.interval) {
        p = put_packed_word(p, static_cast<std::int64_t>(*body.interval));
    }
    return out.subspan(static_cast<std::size_t>(p - out.data()));
}

}

std::size_t spe_record_size_bound(const spe_record_body_t& body) noexcept
{
    // A body with two counters and an interval gives 65 + 6 * 2 + 10 = 87.
    return fixed_size + size_per_counter * body.counters.size() + (body.interval ? interval_size : 0);
}

codec::output_span_t encode_spe_record(codec::output_span_t out, const spe_record_body_t& body)
{
    // The bound less the cpu and utid, and the word stored past the last field.
    if (out.size() >= spe_record_size_bound(body) - cpu_and_utid_size + sizeof(std::uint64_t)) [[likely]] {
        return encode_spe_record_in_words(out, body);
    }
    // Same fields in the same order as encode_spe_record_in_words. A change to one must be made in
    // the other, because the space left in out decides which one runs and a reader is not told.
    out = codec::write_packed_u64(out, body.address);
    out = codec::write(out, body.path);
    out = codec::write(out, body.pc_flags);
    out = codec::write_size(out, body.counters.size());
    for (const auto& counter : body.counters) {
        out = codec::write(out, counter.index);
        out = codec::write(out, counter.value);
    }
    out = codec::write_packed_u64(out, body.events);
    out = codec::write(out, body.data_source);
    out = codec::write(out, body.operation_class);
    out = codec::write(out, body.operation_subclass);
    out = codec::write(out, body.present);
    out = codec::write(out, static_cast<std::uint8_t>(body.interval ? 1 : 0));
    if (body.interval) {
        out = codec::write(out, static_cast<std::int64_t>(*body.interval));
    }
    return out;
}

db_spe_event_streams_t::db_spe_event_streams_t(capture_db_root_t& root)
    : stream(create_machine_stream(root, db_root_type_key_t::spe_samples))
{
}

void db_spe_event_streams_t::write(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, const spe_record_body_t& body)
{
    stream.write_record(t, sequence++, spe_record_size_bound(body), [&](codec::output_span_t out) {
        out = codec::write_packed_u32(out, cpu);
        out = codec::write_packed_u64(out, static_cast<std::uint64_t>(utid));
        return encode_spe_record(out, body);
    });
}

}
