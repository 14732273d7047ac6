#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/model/unique_thread_id.hpp"

#include <cstdint>

namespace corvane::analysis::db::write {

/// The scheduler stream of the machine (key 12): context switches (tag 0) and thread exits
/// (tag 1) in one sequence, so records of equal time keep their order.
class db_scheduler_event_streams_t {
public:
    /// Creates directory 12 and its stream.
    explicit db_scheduler_event_streams_t(capture_db_root_t& root);

    /// Tag 0: the thread switched in on the CPU, with the switch's flags.
    void write_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t flags);

    /// Tag 1.
    void write_thread_exit(std::int64_t t, unique_thread_id_t utid);

    std::uint64_t record_count() const noexcept { return sequence; }

private:
    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
};

}
