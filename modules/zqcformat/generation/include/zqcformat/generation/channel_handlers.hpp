#pragma once

#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"
#include "zqcformat/pass_two/external_channel_states.hpp"

namespace corvane::zqcformat::capture::perfprotocol::detail {

/// The handlers of the external channels in both passes, so that a generation run can be given
/// others than this build's.
struct channel_handlers_t {
    pass_one::pass_one_channel_handlers_t pass_one;
    pass_two::create_external_channel_state_t pass_two;

    /// This build's: "VOSK_GRAPHICS 1" channels get the GPU handler in both passes, with the
    /// machine's OpenCL timeline flushed at the end of each pass; "NEVRIX_V1" channels get the
    /// neural-network timeline handler, whose uids the machine's channels share; every other channel of a known
    /// protocol is refused when pass one creates its handler, and unknown channels are dropped.
    /// Each generation run takes handlers of its own: pass one's keep the machines' GPU state.
    static channel_handlers_t production();
};

}
