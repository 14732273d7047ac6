#pragma once

#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"
#include "zqcformat/pass_two/external_channel_states.hpp"

namespace corvane::zqcformat::capture::perfprotocol::detail {

/// The handlers of the external channels in both passes, so that a generation run can be given
/// others than this build's.
struct channel_handlers_t {
    pass_one::pass_one_channel_handlers_t pass_one;
    pass_two::create_external_channel_state_t pass_two;

    /// This build's: every protocol of the channel table gets its handler in both passes, with
    /// the machine's OpenCL timeline flushed at the end of each pass; unknown channels are
    /// dropped. Each generation run takes handlers of its own: pass one's keep the machines' GPU
    /// and timeline state.
    static channel_handlers_t production();
};

}
