#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/zero_marks.hpp"

#include <cstdint>
#include <unordered_map>

namespace corvane::analysis::db::write {

/// Values of one counter per core (device), per thread when `per_thread` is set. Delta values
/// cover the time since the core's previous value; the others are written at their instant with
/// zero suppression per core.
class basic_core_thread_counter_event_stream_consumer_t final : public counter_event_stream_consumer_t {
public:
    /// A core count of 1 takes values without a core as device 0; 0 means the count is unknown.
    basic_core_thread_counter_event_stream_consumer_t(capture_db_stream_t stream, std::uint32_t core_count, bool per_thread,
                                                      bool delta);

    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override;
    void flush_pending(std::int64_t) override {}
    void write_value(std::int64_t t, std::optional<std::uint32_t> core, unique_thread_id_t utid, bool has_utid,
                     std::uint64_t value) override;
    std::uint32_t get_max_device_no() const override { return max_device_no; }

private:
    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
    std::uint32_t core_count;
    std::uint32_t max_device_no;
    bool per_thread;
    bool delta;
    std::unordered_map<std::uint32_t, std::int64_t> last_time;
    std::unordered_map<std::uint32_t, zero_marks_t> zero_marked;
};

}
