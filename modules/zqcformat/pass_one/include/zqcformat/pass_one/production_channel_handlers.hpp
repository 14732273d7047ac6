#pragma once

#include "zqcformat/pass_one/external_channel.hpp"
#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"

namespace corvane::zqcformat::pass_one {

/// Throws std::runtime_error "<first line> channels are not available in this build" for a
/// channel whose handler this build does not hold; the handlers read the machine's tracepoint
/// formats themselves.
/// Channels of unknown protocol get no handler and are never passed here.
[[noreturn]] void refuse_channel_handler(const state::external_channel_t& channel,
                                         const ds::ftrace::tracepoint_format_registry_t& tracepoint_formats);

/// The pass-one handlers that pass one can build on its own: every channel of a known protocol is
/// refused as above, and no machine has a GPU compute timeline. The GPU channel handler sits
/// above pass one; generation's production handlers add it.
pass_one_channel_handlers_t production_pass_one_channel_handlers();

}
