/*
 * Decodes one capture frame during the first pass: the leading byte selects a handler, which reads
 * the packed fields behind it. The handlers share state_ and record_, through which they feed the
 * timestamp trackers, add sub-frame addresses to the frame index and collect counts and metadata.
 * External and SPE payloads are indexed by position without being interpreted here, while summary,
 * proc and perf frames are handed to other consumers. The cursor only moves forward, so fields
 * must be read in wire order and an offset must be taken before the read that passes it.
 */
#include "zqcformat/pass_one/perf_pass_one_frame_decoder.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec/read_packed_int.hpp"
#include "core/codec/read_text.hpp"
#include "core/codec_error.hpp"
#include "zqcformat/pass_one/block_counter_frame_state.hpp"
#include "zqcformat/pass_one/block_counter_pair.hpp"
#include "zqcformat/pass_one/capture_frame_type.hpp"
#include "zqcformat/pass_one/counter_value_windows.hpp"
#include "zqcformat/pass_one/frame_index.hpp"
#include "zqcformat/pass_one/packed_field.hpp"
#include "zqcformat/pass_one/record_consumer.hpp"
#include "zqcformat/pass_one/summary_frame_consumer.hpp"

#include <cstdint>

namespace corvane::zqcformat::capture::perfprotocol {

namespace {

using corvane::codec::byte_cursor_t;
using corvane::codec::read_packed_int;

/// The pair at the cursor, as read_block_counter_pair reads it. The pairs read here are the
/// control pairs, whose one-byte key leaves a short value: it is read on its own.
codec::block_counter_pair_t read_pair(byte_cursor_t& pairs)
{
    const std::byte* const at = pairs.position;
    // The position moves only inside this branch, so a key byte of 0x80 or more reaches the
    // general reader with the cursor still on the pair's first byte.
    if (at >= pairs.begin && at < pairs.end && static_cast<std::uint8_t>(*at) < 0x80) [[likely]] {
        pairs.position = at + 1;
        const std::int32_t key = codec::one_byte_key(static_cast<std::uint8_t>(*at));
        return {key, read_packed_int("block_counter.record.value", pairs)};
    }
    return codec::read_block_counter_pair(pairs);
}

}

void perf_pass_one_frame_decoder_t::process_frame(const state::frame_address_t& frame_address, byte_cursor_t frame_iter)
{
    // Must come before the type byte is dereferenced. The cursor is this method's own copy; the
    // handlers get it by reference and start on the byte after the type.
    CORVANE_CHECK(!!frame_iter);
    const auto type = static_cast<capture_frame_type_t>(*frame_iter.position);
    ++frame_iter.position;

    switch (type) {
        case capture_frame_type_t::summary:
            codec::pellux::consume_summary_frame(properties_, record_, state_, frame_iter);
            break;
        case capture_frame_type_t::block_counter:
            process_block_counter(frame_address, frame_iter);
            break;
        case capture_frame_type_t::external:
            process_external(frame_address, frame_iter);
            break;
        case capture_frame_type_t::proc:
            codec::pellux::record_consumer_t(properties_, state_).consume_proc_frame(frame_address, frame_iter);
            break;
        case capture_frame_type_t::perf_data:
            perf_parser_.consume_frame(frame_address, frame_iter);
            break;
        case capture_frame_type_t::spe_aux:
            process_spe_aux(frame_address, frame_iter);
            break;
        case capture_frame_type_t::perf_sync_thread:
            process_perf_sync_thread(frame_iter);
            break;
        case capture_frame_type_t::metadata:
            process_metadata(frame_iter);
            break;
        default:
            // A type byte without a case ends decoding with an exception; the frame is not
            // skipped.
            throw codec_exception_t(codec_error_t::invalid_capture_frame_id);
    }
}

void perf_pass_one_frame_decoder_t::process_block_counter(const state::frame_address_t& frame_address,
                                                          byte_cursor_t& frame_iter)
{
    // The CPU stands once at the head of the frame and applies to all its records, so it is read
    // before the loop and given to a frame state that lives for this frame only.
    const std::int32_t cpu = codec::read_packed_i32("block_counter.cpu", frame_iter);
    state::block_counter_frame_state_t frame_state(frame_address, state_.trackers.timestamps, cpu);
    while (!frame_iter.empty()) {
        // Taken before the pair is read, so that it names the record's first byte and not the end
        // of its key or value.
        const std::uint64_t record_offset = frame_iter.offset();
        // Pass one needs only the control pairs: counter values are merely counted. A run that
        // starts with a one-byte counter key is stepped over whole, its first pair included,
        // which the skip counts or fails on as reading it would.
        const auto first = static_cast<std::uint8_t>(*frame_iter.position);
        // The subtraction wraps in eight bits, so one comparison tests both ends: 3 gives 0 and
        // 0x7e gives 0x7b, which pass, while 2 wraps to 0xff and 0x7f gives 0x7c, which fail.
        // Bytes from 0x80 up, the start of a longer key, fail as well.
        if (static_cast<std::uint8_t>(first - 3) < 0x7c) {
            const std::uint64_t values = codec::skip_counter_values_in_windows(frame_iter);
            // The first pair is reported with value 0 because its real value was stepped over
            // undecoded. It is part of the skipped total, hence the one subtracted for the values
            // that follow: a run of 5 is one record plus 4.
            frame_state.on_block_counter_record(record_offset, codec::one_byte_key(first), 0);
            frame_state.on_following_counter_values(values - 1);
            record_.block_counter_values += values;
            continue;
        }
        const auto [key, value] = read_pair(frame_iter);
        frame_state.on_block_counter_record(record_offset, key, value);
        // Counter keys outside the one-byte range tested above, such as those encoded in several
        // bytes, arrive here. Their first pair has already been read, so the skip counts only the
        // later ones and 1 is added for it.
        if (codec::is_counter_value_key(key)) {
            const std::uint64_t following = codec::skip_counter_values_in_windows(frame_iter);
            frame_state.on_following_counter_values(following);
            record_.block_counter_values += 1 + following;
        }
    }
}

void perf_pass_one_frame_decoder_t::process_external(const state::frame_address_t& frame_address,
                                                     byte_cursor_t& frame_iter)
{
    while (!frame_iter.empty()) {
        const std::int32_t fd = codec::read_packed_i32("external.fd", frame_iter);
        // An fd of -1 marks a close, and the next integer is the fd being closed. Closes may
        // precede data: -1, 7, 9, bytes closes fd 7 and then gives the remaining bytes to fd 9.
        if (fd == -1) {
            channels_.on_channel_close(codec::read_packed_i32("external.fd", frame_iter));
            continue;
        }
        // The rest of the frame is the fd's data.
        const std::uint64_t offset = frame_iter.offset();
        // The offset was saved first because it must name the start of the data. The channel
        // tracker may return no piece, and a piece of length 0 is not indexed either.
        const auto piece = channels_.on_channel_data(fd, offset, frame_iter.rest());
        if (piece) {
            const state::external_channel_piece_t& properties = *piece;
            const state::vm_uid_t vm_uid = state_.vm_uid;
            CORVANE_CHECK(properties.channel.vm_uid == vm_uid);
            if (properties.length != 0) {
                state_.trackers.timestamps.frame_index().add_sub_frame(frame_address, properties.channel,
                                                                       properties.offset, properties.length);
            }
        }
        return;
    }
}

void perf_pass_one_frame_decoder_t::process_spe_aux(const state::frame_address_t& frame_address, byte_cursor_t& frame_iter)
{
    const std::int32_t device_no = codec::read_packed_i32("spe_aux.device_no", frame_iter);
    const std::uint64_t aux_offset = codec::read_packed_u64("spe_aux.offset", frame_iter);
    const std::uint64_t length = codec::read_packed_u32("spe_aux.length", frame_iter);
    // The length comes from the frame itself, so it is compared with the bytes left before the
    // range enters the index. The payload is not read; only its position after the three fields is
    // stored.
    CORVANE_CHECK(length <= frame_iter.remaining());
    state_.trackers.timestamps.frame_index().add_aux_sub_frame(frame_address, state_.vm_uid, device_no, aux_offset,
                                                               length, frame_iter.offset(), length);
}

void perf_pass_one_frame_decoder_t::process_perf_sync_thread(byte_cursor_t& frame_iter)
{
    // Daemons send the frame without its fields when the thread has nothing to report.
    if (frame_iter.empty()) {
        return;
    }
    // The device number, pid and tid are read only to move the cursor to the frequency. A frame
    // may also end right after the device number, which leaves no records to add.
    codec::read_packed_u32("perf_sync_thread.device_no", frame_iter);
    if (frame_iter.empty()) {
        return;
    }
    codec::read_packed_i32("perf_sync_thread.pid", frame_iter);
    codec::read_packed_i32("perf_sync_thread.tid", frame_iter);
    const std::uint64_t freq = codec::read_packed_u64("perf_sync_thread.freq", frame_iter);
    // The rest of the frame is pairs of raw monotonic time and counter value, all sharing the one
    // frequency read above.
    while (!frame_iter.empty()) {
        const std::uint64_t clock_monotonic_raw = codec::read_packed_u64("perf_sync_thread.record.clock_monotonic_raw", frame_iter);
        const std::uint64_t vcount = codec::read_packed_u64("perf_sync_thread.record.vcount", frame_iter);
        state_.trackers.timestamps.spe_sync_tracker().add_sync_records(freq, clock_monotonic_raw, vcount);
    }
}

void perf_pass_one_frame_decoder_t::process_metadata(byte_cursor_t& frame_iter)
{
    while (!frame_iter.empty()) {
        // The key has to be consumed before the string, which runs up to its NUL; the next key
        // starts right behind it.
        const std::int32_t key = codec::read_packed_i32("metadata.record.key", frame_iter);
        record_.metadata.insert({state_.vm_uid, key, corvane::codec::read_nul_terminated_string(frame_iter)});
    }
}

}
