/*
 * Writes annotation records to one machine stream, keyed by time and a running sequence number.
 */
#include "analysis/db/write/db_annotation_event_streams.hpp"

namespace corvane::analysis::db::write {

db_annotation_event_streams_t::db_annotation_event_streams_t(capture_db_root_t& root)
    : stream(create_machine_stream(root, db_root_type_key_t::annotations))
{
}

void db_annotation_event_streams_t::encode_annotation_record(std::int64_t t, const annotation_record_t& record)
{
    // The sequence number keeps records with equal times apart; the size is an upper bound.
    stream.write_record(t, sequence++, max_annotation_record_size(record),
                        [&record](corvane::db::codec::output_span_t out) { return write_annotation_record(out, record); });
}

}
