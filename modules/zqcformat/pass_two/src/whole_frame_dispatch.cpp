/*
 * Sends one whole captured frame to a handler chosen by its first byte. Block counters, proc
 * records and perf data go on to replay functions together with the pass-two state, while the
 * other kinds are only parsed or checked here. The handlers move a shared cursor forward through
 * the frame, so fields must be read in their stored order. A handler may return with bytes left
 * over, and the dispatcher accepts that.
 */
#include "zqcformat/pass_two/whole_frame_dispatch.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"
#include "core/codec_error.hpp"
#include "zqcformat/pass_one/capture_frame_type.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/packed_field.hpp"
#include "zqcformat/pass_one/perf_data_record.hpp"
#include "zqcformat/pass_one/summary_frame_consumer.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"
#include "zqcformat/pass_two/block_counters_in_pass_two.hpp"
#include "zqcformat/pass_two/perf_records_in_pass_two.hpp"
#include "zqcformat/pass_two/proc_records_in_pass_two.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {
namespace {

using corvane::codec::byte_cursor_t;
using zqcformat::codec::read_packed_i32;
using zqcformat::codec::read_packed_u32;
using zqcformat::codec::read_packed_u64;

using capture::perfprotocol::capture_frame_type_t;

/// Pass one kept what the summary says; here it is only checked again, into state thrown away.
void check_summary(const vm_pass_two_state_t& state, byte_cursor_t& frame)
{
    // The index is declared before scratch, which is constructed from it, and therefore also
    // outlives it.
    state::frame_index_t index;
    pass_one::vm_event_consumer_and_state_t scratch(index);
    pass_one::capture_pass_one_record_t record;
    zqcformat::codec::pellux::consume_summary_frame(state.properties, record, scratch, frame);
}

/// Channel data arrives through the channel sources; the frame is passed over.
void skip_external(byte_cursor_t& frame)
{
    while (!frame.empty()) {
        // A -1 is followed by one more integer, which is dropped, and the loop goes on; any other
        // value ends it. For the values -1, 7, 5 it drops 7, then stops at 5 and leaves the rest
        // of the frame unread.
        if (read_packed_i32("external.fd", frame) != -1) {
            return;
        }
        read_packed_i32("external.fd", frame);
    }
}

void replay_perf_data(vm_pass_two_state_t& state, byte_cursor_t& frame)
{
    while (!frame.empty()) {
        const zqcformat::codec::perf_data_record_t record = zqcformat::codec::read_perf_data_record(frame);
        // The record's byte range gets a cursor of its own, so the outer cursor keeps its place
        // while the perf records are consumed.
        byte_cursor_t records(std::span<const std::byte>(record.begin, record.end));
        dispatch_perf_records(state, records, static_cast<std::int32_t>(record.device_no));
    }
}

/// The SPE data processor loads the AUX bytes itself when it needs them.
void check_spe_aux(byte_cursor_t& frame)
{
    read_packed_i32("spe_aux.device_no", frame);
    read_packed_u64("spe_aux.offset", frame);
    const std::uint64_t length = read_packed_u32("spe_aux.length", frame);
    // The length is compared with what follows it in the frame: with 16 bytes left, 16 passes and
    // 17 fails. The bytes themselves stay unread.
    CORVANE_CHECK(length <= frame.remaining());
}

void skip_perf_sync_thread(byte_cursor_t& frame)
{
    // The frame may be empty or stop right after the device number. Beyond that, pid, tid and freq
    // are read without another test for the end.
    if (frame.empty()) {
        return;
    }
    read_packed_u32("perf_sync_thread.device_no", frame);
    if (frame.empty()) {
        return;
    }
    read_packed_i32("perf_sync_thread.pid", frame);
    read_packed_i32("perf_sync_thread.tid", frame);
    read_packed_u64("perf_sync_thread.freq", frame);
    // The end is tested only between pairs, so a clock value must come with its vcount.
    while (!frame.empty()) {
        read_packed_u64("perf_sync_thread.record.clock_monotonic_raw", frame);
        read_packed_u64("perf_sync_thread.record.vcount", frame);
    }
}

void skip_metadata(byte_cursor_t& frame)
{
    // Keys and strings alternate until the frame runs out; both must be read to find where the
    // next pair starts.
    while (!frame.empty()) {
        read_packed_i32("metadata.record.key", frame);
        corvane::codec::read_nul_terminated_string(frame);
    }
}

}

void replay_whole_frame(vm_pass_two_state_t& state, std::span<const std::byte> bytes)
{
    byte_cursor_t frame(bytes);
    // This test has to come before the first byte is dereferenced; an empty frame is reported with
    // the same error as an unknown type.
    if (frame.empty()) {
        throw codec_exception_t(codec_error_t::invalid_capture_frame_id);
    }
    // The type is one raw byte, not a packed integer. Moving past it lets the handlers start at
    // their first field.
    const auto type = static_cast<capture_frame_type_t>(*frame.position);
    ++frame.position;

    switch (type) {
        case capture_frame_type_t::summary:
            check_summary(state, frame);
            break;
        case capture_frame_type_t::block_counter: {
            // The device number stands before the counters, so it must be taken off the cursor
            // before the rest is handed on.
            const std::int32_t device_no = read_packed_i32("block_counter.cpu", frame);
            replay_block_counters(state, frame, device_no);
            break;
        }
        case capture_frame_type_t::external:
            skip_external(frame);
            break;
        case capture_frame_type_t::proc:
            replay_proc_frame(state, frame);
            break;
        case capture_frame_type_t::perf_data:
            replay_perf_data(state, frame);
            break;
        case capture_frame_type_t::spe_aux:
            check_spe_aux(frame);
            break;
        case capture_frame_type_t::perf_sync_thread:
            skip_perf_sync_thread(frame);
            break;
        case capture_frame_type_t::metadata:
            skip_metadata(frame);
            break;
        default:
            throw codec_exception_t(codec_error_t::invalid_capture_frame_id);
    }
}

}
