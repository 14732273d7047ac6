#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// Appends one counter value record {device, utid, duration, value} to the stream and indexes it
/// at (key0, key1). The utid is all ones for a value that belongs to no thread; the duration is
/// the span from key0 that the value covers, 0 for an instant.
void write_counter_value(capture_db_stream_t& stream,
                         std::int64_t key0,
                         std::uint64_t key1,
                         std::uint32_t device,
                         unique_thread_id_t utid,
                         std::int64_t duration,
                         std::int64_t value);

}
