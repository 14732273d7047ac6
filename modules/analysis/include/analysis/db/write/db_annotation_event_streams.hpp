#pragma once

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/db/write/capture_db_root.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// The annotation stream of the machine (key 4) and its record sequence.
class db_annotation_event_streams_t {
public:
    /// Creates directory 4 and its stream.
    explicit db_annotation_event_streams_t(capture_db_root_t& root);

    /// Writes the record at time t, indexed (t, next sequence).
    void encode_annotation_record(std::int64_t t, const annotation_record_t& record);

    std::uint64_t record_count() const noexcept { return sequence; }

private:
    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
};

}
