/*
 * Walks one frame of proc records by their tags and queues what they say about thread maps, thread
 * names and paths, CPUs going on or off line, and counter values. The other kinds are read to move
 * the cursor on, two of them with checks that throw or fail. Records carry no length, so each case
 * must consume exactly its own bytes or the next tag is read from the wrong place. CPU states and
 * counters are placed by their monotonic timestamp, while maps and names are mapped with no clock
 * at time zero.
 */
#include "zqcformat/pass_two/proc_records_in_pass_two.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"
#include "core/codec_error.hpp"
#include "data-source/perf/codec/perf_event_attr_decoder.hpp"
#include "data-source/perf/codec/read_format_decoder.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/thread_events.hpp"
#include "zqcformat/pass_one/packed_field.hpp"
#include "zqcformat/pass_one/proc_comm_record.hpp"
#include "zqcformat/pass_one/proc_record_type.hpp"
#include "zqcformat/pass_one/record_consumer.hpp"
#include "zqcformat/pass_one/throw_invalid_record_tag.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

using corvane::codec::byte_cursor_t;
using corvane::codec::read_nul_terminated_string;
using corvane::codec::read_packed_int;
using zqcformat::codec::read_packed_i32;
using zqcformat::codec::read_packed_u32;
using zqcformat::codec::pellux::proc_record_type_t;

/// The time of a record stamped on the daemon's monotonic clock since the capture start.
state::delta_timestamp_t capture_time(const vm_pass_two_state_t& state, std::int64_t timestamp)
{
    return state.mapper.map(state::clock_source_t::monotonic_delta, static_cast<std::uint64_t>(timestamp));
}

/// Pass one applied the keys already; the record must still read as it did there.
void check_legacy_keys(const vm_pass_two_state_t& state, byte_cursor_t& cursor)
{
    // The record holds a count, that many keys and then a single block of read values for the
    // whole group. An empty group is rejected, since the first key is needed to decode the values.
    const std::uint32_t count = read_packed_u32("proc.record.legacy_keys.count", cursor);
    if (count == 0) {
        throw codec_exception_t(codec_error_t::invalid_legacy_keys_count, "proc.record.legacy_keys");
    }
    std::int32_t first_key = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t key = read_packed_i32("proc.record.legacy_keys.key", cursor);
        if (i == 0) {
            // The first key's attribute supplies the read_format for the block below; the later
            // keys are read just to move past them.
            first_key = key;
        }
    }
    const ds::perf::perf_event_attr_t* attr = state.attributes.find_by_key(first_key);
    if (attr == nullptr) {
        throw codec_exception_t(codec_error_t::missing_legacy_keys_attr, "proc.record.legacy_keys");
    }
    const ds::perf::perf_read_values_t values =
        ds::perf::decode_read_format_bytes("proc.record.legacy_keys.read_format", attr->read_format, cursor);
    // Each key needs a value, but surplus values pass: with a count of 3, four entries are
    // accepted and two throw.
    if (values.entries.size() < count) {
        throw codec_exception_t(codec_error_t::invalid_legacy_keys_count, "proc.record.legacy_keys");
    }
}

// Keeps none of the four fields. The type may be 0, 1 or 2; a 3 ends in CORVANE_FAIL.
void check_metric_event_key(byte_cursor_t& cursor)
{
    read_packed_i32("proc.record.metric_event_key.metric_key", cursor);
    read_packed_u32("proc.record.metric_event_key.event_code", cursor);
    read_packed_i32("proc.record.metric_event_key.event_key", cursor);
    if (read_packed_u32("proc.record.metric_event_key.type", cursor) > 2) {
        CORVANE_FAIL("Unexpected proc_metric_event_key_record_t::type_t");
    }
}

// Both directions share one layout, so the flag picks just the field names given to the reader and
// the state stored in the event.
void replay_cpu_state(vm_pass_two_state_t& state, byte_cursor_t& cursor, bool online)
{
    const std::int64_t timestamp =
        read_packed_int(online ? "proc.record.online.timestamp" : "proc.record.offline.timestamp", cursor);
    const std::uint32_t device_no =
        read_packed_u32(online ? "proc.record.online.device_no" : "proc.record.offline.device_no", cursor);
    state.enqueuer.push(capture_time(state, timestamp), idle_event_t{device_no, online});
}

// One timestamp serves a run of device, key and value triples. The values 0, 5, 100, 1, 5, 200, -1
// after it give two events at the same time, one for core 0 and one for core 1.
void replay_counter(vm_pass_two_state_t& state, byte_cursor_t& cursor)
{
    const std::int64_t timestamp = read_packed_int("proc.record.counter.timestamp", cursor);
    const state::delta_timestamp_t time = capture_time(state, timestamp);
    while (!cursor.empty()) {
        const std::int32_t device_no = read_packed_i32("proc.record.counter.device_no", cursor);
        // The end marker stands in the place of a device number, with no key or value after it. It
        // must be consumed here, or the frame loop would take it for a record tag. A run may also
        // end with the frame itself.
        if (device_no == -1) {
            break;
        }
        const std::int32_t key = read_packed_i32("proc.record.counter.key", cursor);
        const std::int64_t value = read_packed_int("proc.record.counter.value", cursor);
        counter_event_t<task_id_t> event;
        event.core = static_cast<device_no_t>(device_no);
        event.counter = capture_counter_key_t{static_cast<std::uint32_t>(key)};
        event.value = static_cast<std::uint64_t>(value);
        state.enqueuer.push(time, std::move(event));
    }
}

}

void replay_proc_frame(vm_pass_two_state_t& state, byte_cursor_t& cursor)
{
    // The frame's device number is read and dropped; the records that need a CPU carry their own.
    read_packed_u32("proc.device_no", cursor);
    while (!cursor.empty()) {
        switch (static_cast<proc_record_type_t>(read_packed_i32("proc.record", cursor))) {
            case proc_record_type_t::pea:
                // Decoded for its length alone: the attribute's size is known only by reading it,
                // and the result is not kept.
                ds::perf::decode_perf_event_attr(cursor);
                break;
            case proc_record_type_t::keys:
                zqcformat::codec::pellux::read_key_value_map(cursor);
                break;
            case proc_record_type_t::tracepoint_format:
            case proc_record_type_t::kallsyms:
            case proc_record_type_t::ftrace_header_page:
            case proc_record_type_t::ftrace_header_event:
                // These four kinds have the same body, a single text ending in a zero byte, so one
                // read skips any of them.
                read_nul_terminated_string(cursor);
                break;
            case proc_record_type_t::memmap: {
                thread_linux_maps_event_t<task_id_t> event;
                event.task.pid = read_packed_u32("proc.record.memmap.pid", cursor);
                event.task.pid_valid = true;
                event.task.tid = read_packed_u32("proc.record.memmap.tid", cursor);
                event.maps = read_nul_terminated_string(cursor);
                // The record has no timestamp, so its time is mapped from the clock source none
                // with the value 0.
                state.enqueuer.push(state.mapper.map(state::clock_source_t::none, 0), std::move(event));
                break;
            }
            case proc_record_type_t::comm: {
                // The reader also takes the capture's properties, so the same properties must be
                // in the state before frames are replayed.
                zqcformat::codec::pellux::proc_comm_record_t record =
                    zqcformat::codec::pellux::read_proc_comm_record(state.properties, cursor);
                thread_properties_event_t<task_id_t> event;
                event.task = task_id_t{record.pid, true, record.tid};
                event.name = std::move(record.comm);
                event.executable_path = std::move(record.image);
                state.enqueuer.push(state.mapper.map(state::clock_source_t::none, 0), std::move(event));
                break;
            }
            case proc_record_type_t::legacy_keys:
                check_legacy_keys(state, cursor);
                break;
            case proc_record_type_t::online:
                replay_cpu_state(state, cursor, true);
                break;
            case proc_record_type_t::offline:
                replay_cpu_state(state, cursor, false);
                break;
            case proc_record_type_t::counter:
                replay_counter(state, cursor);
                break;
            case proc_record_type_t::metric_event_key:
                check_metric_event_key(cursor);
                break;
            default:
                // An unknown tag cannot be skipped because nothing tells how long its record is,
                // so the replay of the frame stops here.
                zqcformat::codec::throw_invalid_record_tag("proc.record");
        }
    }
}

}
