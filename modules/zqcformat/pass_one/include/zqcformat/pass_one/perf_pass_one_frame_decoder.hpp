#pragma once

#include "core/codec/byte_cursor.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/pass_one/capture_pass_one_record.hpp"
#include "zqcformat/pass_one/external_protocol_tracker.hpp"
#include "zqcformat/pass_one/frame_address.hpp"
#include "zqcformat/pass_one/key_timestamp_map.hpp"
#include "zqcformat/pass_one/perf_ring_buffer_data_frame_parser.hpp"
#include "zqcformat/pass_one/vm_event_consumer_and_state.hpp"

namespace corvane::zqcformat::capture::perfprotocol {

/// Pass one's decoder of single capture frames: reads the type byte and hands the frame to the
/// decoder of its kind, which fills the machine's state, the capture-wide record and the frame
/// index. Frames must come in file order and, within a file, in frame order. Lives for one
/// generation run; everything it refers to outlives it.
class perf_pass_one_frame_decoder_t {
public:
    perf_pass_one_frame_decoder_t(const capture::detail::capture_xml_properties_t& properties,
                                  pass_one::vm_event_consumer_and_state_t& state,
                                  pass_one::capture_pass_one_record_t& record) noexcept
        : properties_(properties), state_(state), record_(record), channels_(state.vm_uid),
          perf_parser_(state, cpu_timestamps_)
    {
    }

    /// Decodes one frame; the cursor holds its payload, type byte first. Malformed frames throw
    /// codec_exception_t (an unknown type byte is code 12), broken invariants
    /// assertion_failure_t.
    void process_frame(const state::frame_address_t& frame_address, corvane::codec::byte_cursor_t frame_iter);

private:
    void process_block_counter(const state::frame_address_t& frame_address, corvane::codec::byte_cursor_t& frame_iter);
    void process_external(const state::frame_address_t& frame_address, corvane::codec::byte_cursor_t& frame_iter);
    void process_spe_aux(const state::frame_address_t& frame_address, corvane::codec::byte_cursor_t& frame_iter);
    void process_perf_sync_thread(corvane::codec::byte_cursor_t& frame_iter);
    void process_metadata(corvane::codec::byte_cursor_t& frame_iter);

    const capture::detail::capture_xml_properties_t& properties_;
    pass_one::vm_event_consumer_and_state_t& state_;
    pass_one::capture_pass_one_record_t& record_;
    /// The channel of each fd of the external frames.
    state::external_protocol_tracker_t channels_;
    /// Per CPU, the time of its last timed perf record.
    state::key_timestamp_map_t cpu_timestamps_;
    codec::perf_ring_buffer_data_frame_parser_t perf_parser_;
};

}
