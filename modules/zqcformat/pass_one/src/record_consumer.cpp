/*
 * Decodes the proc frames of a capture for pass one. A frame is a run of records, each led by a
 * packed tag that selects its layout, and what they carry goes into the shared per-VM state: perf
 * attributes, tracepoint formats, kallsyms and metric event keys. Records that place the frame in
 * the capture enter its address into the frame index, with a time from the timestamp tracker or
 * without one. Order matters for legacy keys, which are decoded with an attribute that must be
 * registered already.
 */
#include "zqcformat/pass_one/record_consumer.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"
#include "core/codec_error.hpp"
#include "data-source/perf/codec/perf_event_attr_decoder.hpp"
#include "data-source/perf/codec/read_format_decoder.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/packed_field.hpp"
#include "zqcformat/pass_one/perf_attribute_registration.hpp"
#include "zqcformat/pass_one/proc_comm_record.hpp"
#include "zqcformat/pass_one/proc_record_type.hpp"
#include "zqcformat/pass_one/throw_invalid_record_tag.hpp"

#include <algorithm>
#include <vector>

namespace corvane::zqcformat::codec::pellux {

namespace {

using corvane::codec::byte_cursor_t;
using corvane::codec::read_nul_terminated_string;
using corvane::codec::read_packed_int;

}

// Reads a count and then that many id and key pairs. A repeated id keeps its first key, because
// emplace leaves an existing entry alone: the pairs (7, 1) and (7, 2) give 7 -> 1.
std::map<std::uint64_t, std::int32_t> read_key_value_map(byte_cursor_t& cursor)
{
    std::map<std::uint64_t, std::int32_t> keys;
    const std::uint32_t count = read_packed_u32("proc.record.keys.count", cursor);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto id = static_cast<std::uint64_t>(read_packed_int("proc.record.keys.id", cursor));
        const std::int32_t key = read_packed_i32("proc.record.keys.key", cursor);
        keys.emplace(id, key);
    }
    return keys;
}

// Records carry no length, so each case has to read every field of its record, even those it
// drops. A field left unread would be taken for the tag of the next record.
void record_consumer_t::consume_proc_frame(const state::frame_address_t& frame_address, byte_cursor_t& cursor)
{
    // Read only to bring the cursor to the first record.
    read_packed_u32("proc.device_no", cursor);
    ds::ftrace::tracepoint_format_registry_t& formats = state_.tracepoint_formats;
    using text_type_t = ds::ftrace::linux_tracepoint_fmt_event_t::type_t;

    while (!cursor.empty()) {
        switch (static_cast<proc_record_type_t>(read_packed_i32("proc.record", cursor))) {
            case proc_record_type_t::pea: {
                // The attribute is registered at once, so that keys records further on, in this
                // frame or a later one, can refer to it.
                const ds::perf::decoded_perf_event_attr_t pea = ds::perf::decode_perf_event_attr(cursor);
                state::register_perf_attribute(state_.perf_state.attributes, pea.key, pea.attr);
                break;
            }
            case proc_record_type_t::keys:
                state::apply_perf_sample_keys(state_.perf_state.attributes, read_key_value_map(cursor));
                break;
            case proc_record_type_t::tracepoint_format:
                formats.add({text_type_t::format, read_nul_terminated_string(cursor)});
                break;
            case proc_record_type_t::ftrace_header_page:
                formats.add({text_type_t::header_page, read_nul_terminated_string(cursor)});
                break;
            case proc_record_type_t::ftrace_header_event:
                formats.add({text_type_t::header_event, read_nul_terminated_string(cursor)});
                break;
            // The mapping itself is not kept here. Its fields are passed over and only the frame's
            // address is indexed, untimed because no time is read from the record.
            case proc_record_type_t::memmap:
                read_packed_u32("proc.record.memmap.pid", cursor);
                read_packed_u32("proc.record.memmap.tid", cursor);
                read_nul_terminated_string(cursor);
                index_frame_untimed(frame_address);
                break;
            case proc_record_type_t::comm:
                // Fills the properties shared by the whole consumer, and the frame is indexed as
                // well so that it can be found again by its address.
                read_proc_comm_record(properties_, cursor);
                index_frame_untimed(frame_address);
                break;
            case proc_record_type_t::legacy_keys:
                consume_legacy_keys(cursor);
                break;
            case proc_record_type_t::online: {
                // The time comes before the device number, but the frame is indexed only after
                // both are read, so a record cut short in between adds no entry.
                const std::int64_t timestamp = read_packed_int("proc.record.online.timestamp", cursor);
                read_packed_u32("proc.record.online.device_no", cursor);
                index_frame(frame_address, timestamp);
                break;
            }
            case proc_record_type_t::offline: {
                const std::int64_t timestamp = read_packed_int("proc.record.offline.timestamp", cursor);
                read_packed_u32("proc.record.offline.device_no", cursor);
                index_frame(frame_address, timestamp);
                break;
            }
            case proc_record_type_t::kallsyms:
                state_.trackers.kallsyms.parse(read_nul_terminated_string(cursor));
                break;
            case proc_record_type_t::counter: {
                const std::int64_t timestamp = read_packed_int("proc.record.counter.timestamp", cursor);
                // The values end at device number -1 or at the end of the frame. The frame is
                // indexed once for each value, so a record without values adds no entry: the
                // fields 0, 17, 5, -1 index it once, a lone -1 not at all.
                while (!cursor.empty()) {
                    if (read_packed_i32("proc.record.counter.device_no", cursor) == -1) {
                        break;
                    }
                    read_packed_i32("proc.record.counter.key", cursor);
                    read_packed_int("proc.record.counter.value", cursor);
                    index_frame(frame_address, timestamp);
                }
                break;
            }
            case proc_record_type_t::metric_event_key:
                consume_metric_event_key(cursor);
                break;
            // An unknown tag cannot be skipped, since nothing tells where its record ends.
            default:
                throw_invalid_record_tag("proc.record");
        }
    }
}

// Reads a list of keys followed by one block of counter values in the perf read format. The block
// does not describe itself: the attribute behind the first key gives the read_format needed to
// decode it, and the ids found there are then matched with the keys.
void record_consumer_t::consume_legacy_keys(byte_cursor_t& cursor)
{
    const std::uint32_t count = read_packed_u32("proc.record.legacy_keys.count", cursor);
    // At least one key is needed, as keys.front() below picks the attribute.
    if (count == 0) {
        throw codec_exception_t(codec_error_t::invalid_legacy_keys_count, "proc.record.legacy_keys");
    }
    std::vector<std::int32_t> keys;
    // Every key takes at least one byte, so the frame bounds the reservation, not the count.
    keys.reserve(std::min<std::size_t>(count, cursor.remaining()));
    for (std::uint32_t i = 0; i < count; ++i) {
        keys.push_back(read_packed_i32("proc.record.legacy_keys.key", cursor));
    }
    // The lookup must come before the values are read, because without the attribute's read_format
    // the length of the rest of the record is unknown.
    const ds::perf::perf_event_attr_t* attr = state_.perf_state.attributes.find_by_key(keys.front());
    if (attr == nullptr) {
        throw codec_exception_t(codec_error_t::missing_legacy_keys_attr, "proc.record.legacy_keys");
    }
    const ds::perf::perf_read_values_t values =
        ds::perf::decode_read_format_bytes("proc.record.legacy_keys.read_format", attr->read_format, cursor);
    state::apply_perf_legacy_keys(state_.perf_state.attributes, keys, values);
}

// Links a metric key to an event key. The first record for an event key fixes its code and type,
// and later ones must repeat both and only add their metric key. Event key 9 with code 0x11 and
// metric key 4, then the same with metric key 5, gives the set {4, 5}; a second record with code
// 0x12 throws.
void record_consumer_t::consume_metric_event_key(byte_cursor_t& cursor)
{
    const std::int32_t metric_key = read_packed_i32("proc.record.metric_event_key.metric_key", cursor);
    // The table keeps the whole 64-bit code: narrowing here would merge codes that share their low 32 bits.
    const std::uint64_t event_code = read_packed_u64("proc.record.metric_event_key.event_code", cursor);
    const std::int32_t event_key = read_packed_i32("proc.record.metric_event_key.event_key", cursor);
    const std::uint32_t type = read_packed_u32("proc.record.metric_event_key.type", cursor);
    // Types 0, 1 and 2 pass. The check comes before the table is touched, so a bad type leaves no
    // entry behind.
    if (type > 2) {
        CORVANE_FAIL("Unexpected proc_metric_event_key_record_t::type_t");
    }
    // The entry is created empty when the key is new, and inserted tells whether code and type
    // still have to be filled in or have to be compared.
    auto [entry, inserted] = state_.perf_state.metric_event_keys.try_emplace(event_key);
    if (inserted) {
        entry->second.event_code = event_code;
        entry->second.type = type;
    }
    else if (entry->second.event_code != event_code || entry->second.type != type) {
        throw codec_exception_t(codec_error_t::invalid_perf_event_attr, "metric event key mismatched");
    }
    entry->second.metric_keys.insert(metric_key);
}

// Observes the time as a monotonic delta, which also widens the tracker's range for that clock. A
// negative time survives the cast to unsigned and back: the tracker answers it with an unset
// tuple, so the frame is still indexed but the range stays as it was.
void record_consumer_t::index_frame(const state::frame_address_t& frame_address, std::int64_t capture_time)
{
    state::timestamp_tracker_t& timestamps = state_.trackers.timestamps;
    const state::timestamp_tuple_t tuple =
        timestamps.observe(state::clock_source_t::monotonic_delta, static_cast<std::uint64_t>(capture_time));
    timestamps.frame_index().insert_frame(frame_address, state_.vm_uid, 0, 0, tuple);
}

// The empty tuple stands for no time. The tracker's observe is bypassed, so such a frame has no
// effect on the range of any clock.
void record_consumer_t::index_frame_untimed(const state::frame_address_t& frame_address)
{
    state_.trackers.timestamps.frame_index().insert_frame(frame_address, state_.vm_uid, 0, 0, {});
}

}
