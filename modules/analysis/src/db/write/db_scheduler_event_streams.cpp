/*
 * Writes two kinds of scheduler event, context switches and thread exits, into one stream, each
 * record led by a tag that tells a reader which fields follow. Both methods take numbers from the
 * same sequence counter, so the records share one numbering in call order across the two kinds.
 */
#include "analysis/db/write/db_scheduler_event_streams.hpp"

#include "db/codec/codec.hpp"

namespace corvane::analysis::db::write {
namespace {

namespace codec = corvane::db::codec;

constexpr std::uint8_t context_switch_tag = 0;
constexpr std::uint8_t thread_exit_tag = 1;
// Upper bounds handed to write_record. They must cover each field the matching lambda writes, so a
// field added there needs its maximum added here.
constexpr std::size_t context_switch_size = codec::max_size_u8 + codec::max_size_32 + codec::max_size_64 + codec::max_size_32;
constexpr std::size_t thread_exit_size = codec::max_size_u8 + codec::max_size_64;

}

db_scheduler_event_streams_t::db_scheduler_event_streams_t(capture_db_root_t& root)
    : stream(create_machine_stream(root, db_root_type_key_t::scheduler))
{
}

void db_scheduler_event_streams_t::write_context_switch(std::int64_t t,
                                                        std::uint32_t cpu,
                                                        unique_thread_id_t utid,
                                                        std::uint32_t flags)
{
    stream.write_record(t, sequence++, context_switch_size, [&](codec::output_span_t out) {
        out = codec::write(out, context_switch_tag);
        out = codec::write_packed_u32(out, cpu);
        out = codec::write_packed_u64(out, static_cast<std::uint64_t>(utid));
        return codec::write_packed_u32(out, flags);
    });
}

void db_scheduler_event_streams_t::write_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    stream.write_record(t, sequence++, thread_exit_size, [&](codec::output_span_t out) {
        out = codec::write(out, thread_exit_tag);
        return codec::write_packed_u64(out, static_cast<std::uint64_t>(utid));
    });
}

}
