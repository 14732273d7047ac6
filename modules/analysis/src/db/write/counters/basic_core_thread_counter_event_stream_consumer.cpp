/*
 * Writes counter values per device, and per thread where asked for, to a capture stream. In delta
 * mode a value becomes a record spanning the time since the device's previous value; otherwise it
 * is a record at a point in time, passed through the zero_marked filter of its device. last_time
 * holds the time of each device's previous value for the delta case.
 */
#include "analysis/db/write/counters/basic_core_thread_counter_event_stream_consumer.hpp"

#include "analysis/db/write/counters/counter_value_stream_encoder.hpp"

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <utility>

namespace corvane::analysis::db::write {

basic_core_thread_counter_event_stream_consumer_t::basic_core_thread_counter_event_stream_consumer_t(
    capture_db_stream_t s, std::uint32_t cores, bool thread_values, bool delta_values)
    : stream(std::move(s)),
      core_count(cores),
      max_device_no(cores == 0 ? 0 : cores - 1),
      per_thread(thread_values),
      delta(delta_values)
{
}

void basic_core_thread_counter_event_stream_consumer_t::write_value(std::int64_t t,
                                                                    std::optional<std::uint32_t> raw_device_no,
                                                                    unique_thread_id_t utid,
                                                                    bool has_utid,
                                                                    std::uint64_t value)
{
    using device_no_t = std::uint32_t;
    // A missing device number is accepted only with one core, where it means device 0.
    CORVANE_CHECK((core_count == 1) || !!raw_device_no);
    const device_no_t device_no = raw_device_no.value_or(0);
    CORVANE_CHECK((core_count == 0) || (device_no < device_no_t(core_count)));
    max_device_no = std::max(max_device_no, device_no);
    const unique_thread_id_t u = (per_thread && has_utid) ? utid : unique_thread_id_t::system_wide;
    const auto signed_value = static_cast<std::int64_t>(value);
    if (delta) {
        // A zero delta leaves no record, but last_time still moves on below, so the next span
        // starts here.
        if (value != 0) {
            const auto it = last_time.find(device_no);
            const std::int64_t last = it == last_time.end() ? 0 : it->second;
            const bool before_start = t == -1 && last != -1;
            // A previous time of 100 and t of 250 give key 100 and duration 150. At t = -1 after
            // any other time, the default 0 included, the record gets key -1 and duration 0
            // instead of a negative one.
            write_counter_value(stream, before_start ? -1 : last, sequence++, device_no, u, before_start ? 0 : t - last,
                                signed_value);
        }
    }
    else if (zero_marked[device_no].should_write(u, signed_value)) {
        write_counter_value(stream, t, sequence++, device_no, u, 0, signed_value);
    }
    last_time[device_no] = t;
}

void basic_core_thread_counter_event_stream_consumer_t::on_thread_exit(std::int64_t, unique_thread_id_t utid)
{
    // The marks are kept per device, so those of the thread have to be dropped from each.
    for (auto& [device, marks] : zero_marked) {
        marks.forget(utid);
    }
}

}
