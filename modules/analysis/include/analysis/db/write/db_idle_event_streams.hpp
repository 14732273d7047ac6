#pragma once

#include "analysis/db/write/capture_db_root.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// The idle stream of the machine (key 11): one record per core coming online (state true) or
/// going offline, the core as a packed integer and the state as one byte.
class db_idle_event_streams_t {
public:
    /// Creates directory 11 and its stream.
    explicit db_idle_event_streams_t(capture_db_root_t& root);

    /// Writes the record at time t, indexed (t, next sequence).
    void write(std::int64_t t, std::uint32_t core, bool state);

    std::uint64_t record_count() const noexcept { return sequence; }

private:
    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
};

}
