/*
 * Writes counter values without a device split, as device 0, to a capture stream. Absolute values
 * wait in pending, one per thread, until the thread reports another time, exits or flush_pending
 * is called; other classes go straight to write_thread_value, which also writes the held ones
 * later. A final flush_pending is needed before the stream is finished, or values still held are
 * not written.
 */
#include "analysis/db/write/counters/basic_thread_counter_event_stream_consumer.hpp"

#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include <utility>

namespace corvane::analysis::db::write {

basic_thread_counter_event_stream_consumer_t::basic_thread_counter_event_stream_consumer_t(capture_db_stream_t s,
                                                                                           bool thread_values,
                                                                                           counter_class_t c)
    : stream(std::move(s)), per_thread(thread_values), counter_class(c)
{
}

void basic_thread_counter_event_stream_consumer_t::write_value(std::int64_t t,
                                                               std::optional<std::uint32_t>,
                                                               unique_thread_id_t utid,
                                                               bool has_utid,
                                                               std::uint64_t value)
{
    if (counter_class != counter_class_t::absolute) {
        write_thread_value(t, utid, has_utid, value);
        return;
    }
    // Of several absolute values of a thread at one time only the last counts.
    pending_t& entry = pending[has_utid ? utid : unique_thread_id_t::system_wide];
    // Values 5 and 7 at time 100 leave only 7 held; a value at 120 then writes the 7 with time 100
    // and takes its place.
    if (entry.held && (t != entry.time || has_utid != entry.has_utid || (has_utid && utid != entry.utid))) {
        write_pending(entry);
    }
    entry = pending_t{true, t, utid, has_utid, value};
}

void basic_thread_counter_event_stream_consumer_t::write_pending(pending_t& entry)
{
    const pending_t held = entry;
    entry = pending_t{};
    write_thread_value(held.time, held.utid, held.has_utid, held.value);
}

void basic_thread_counter_event_stream_consumer_t::write_thread_value(std::int64_t t,
                                                                      unique_thread_id_t utid,
                                                                      bool has_utid,
                                                                      std::uint64_t value)
{
    const unique_thread_id_t u = (per_thread && has_utid) ? utid : unique_thread_id_t::system_wide;
    const auto signed_value = static_cast<std::int64_t>(value);
    if (counter_class == counter_class_t::delta) {
        if (value != 0) {
            // last_time is shared by all threads, so a delta spans the time since the previous
            // value of any of them: 100 then 250 gives key 100 and duration 150. A t of -1 after
            // another time gets key -1 and duration 0.
            const bool before_start = t == -1 && last_time != -1;
            const std::int64_t key0 = before_start ? -1 : last_time;
            const std::int64_t duration = before_start ? 0 : t - last_time;
            write_counter_value(stream, key0, sequence++, 0, u, duration, signed_value);
        }
    }
    else if (zero_marked.should_write(u, signed_value)) {
        write_counter_value(stream, t, sequence++, 0, u, 0, signed_value);
    }
    last_time = t;
}

void basic_thread_counter_event_stream_consumer_t::on_thread_exit(std::int64_t, unique_thread_id_t utid)
{
    const auto it = pending.find(utid);
    if (it != pending.end()) {
        // The held value goes out before the marks are forgotten, since write_thread_value
        // consults zero_marked for it.
        if (it->second.held) {
            write_pending(it->second);
        }
        pending.erase(it);
    }
    zero_marked.forget(utid);
}

void basic_thread_counter_event_stream_consumer_t::flush_pending(std::int64_t)
{
    // Entries are emptied but not erased, so the iteration stays valid and a second call in a row
    // writes nothing.
    for (auto& [key, entry] : pending) {
        if (entry.held) {
            write_pending(entry);
        }
    }
}

}
