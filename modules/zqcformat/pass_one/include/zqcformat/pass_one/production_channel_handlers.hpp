#pragma once

#include "zqcformat/pass_one/external_channel.hpp"
#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"
#include "zqcformat/pass_one/tracepoint_format_texts.hpp"

namespace corvane::zqcformat::pass_one {

/// Checks what the channel's handler would be built with, in both passes: a "FTRACE 2" channel
/// needs the machine's ftrace header event and header page (codec error 28 "No tracepoint
/// header_event / header_page received" without either). Then, as this build holds no channel
/// handler, throws std::runtime_error "<first line> channels are not available in this build".
/// Channels of unknown protocol get no handler and are never passed here.
[[noreturn]] void refuse_channel_handler(const state::external_channel_t& channel,
                                         const tracepoint_format_texts_t& tracepoint_formats);

/// The pass-one handlers of this build: every channel of a known protocol is refused as above,
/// and no machine has a GPU compute timeline.
pass_one_channel_handlers_t production_pass_one_channel_handlers();

}
