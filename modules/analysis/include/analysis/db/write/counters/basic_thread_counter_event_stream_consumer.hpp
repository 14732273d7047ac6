#pragma once

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/zero_marks.hpp"

#include "core/counter_enumerations.hpp"

#include <cstdint>
#include <map>

namespace corvane::analysis::db::write {

/// Values of one counter for the whole machine, per thread when `per_thread` is set; every
/// record's device is 0. Delta values cover the time since the previous value, absolute values
/// are held until the thread's next value at another time, and the other classes are written at
/// their instant with zero suppression.
class basic_thread_counter_event_stream_consumer_t final : public counter_event_stream_consumer_t {
public:
    basic_thread_counter_event_stream_consumer_t(capture_db_stream_t stream, bool per_thread, counter_class_t counter_class);

    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override;
    void flush_pending(std::int64_t t) override;
    void write_value(std::int64_t t, std::optional<std::uint32_t> core, unique_thread_id_t utid, bool has_utid,
                     std::uint64_t value) override;
    std::uint32_t get_max_device_no() const override { return 0; }

private:
    /// Held by a flag of its own rather than a time of -1, so that a value before the capture
    /// start is not taken for an empty entry and lost.
    struct pending_t {
        bool held = false;
        std::int64_t time = -1;
        unique_thread_id_t utid = unique_thread_id_t::system_wide;
        bool has_utid = false;
        std::uint64_t value = 0;
    };

    void write_thread_value(std::int64_t t, unique_thread_id_t utid, bool has_utid, std::uint64_t value);
    void write_pending(pending_t& entry);

    capture_db_stream_t stream;
    std::uint64_t sequence = 0;
    std::int64_t last_time = 0;
    bool per_thread;
    counter_class_t counter_class;
    zero_marks_t zero_marked;
    /// Keyed by the thread, all ones for values without one; ordered, so that the end of pass
    /// two writes them in the same order every run.
    std::map<unique_thread_id_t, pending_t> pending;
};

}
