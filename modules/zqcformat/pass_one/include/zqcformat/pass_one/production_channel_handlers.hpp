#pragma once

#include "zqcformat/pass_one/external_channel.hpp"
#include "zqcformat/pass_one/process_external_frames_to_intermediate_state.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"

namespace corvane::zqcformat::pass_one {

/// The binary ftrace channel's needs of the machine's ftrace headers: both the header event and
/// the header page (codec error 28 "No tracepoint header_event / header_page received" without
/// either), a page header of an 8-byte timestamp, a commit of at most 8 bytes and a data field,
/// and 32-bit array lengths in the event header; each other need is an assertion.
void check_ftrace_headers(const ds::ftrace::tracepoint_format_registry_t& tracepoint_formats);

/// Checks what the channel's handler would be built with, in both passes (the ftrace headers
/// for a "FTRACE 2" channel). Then, as this build holds no channel
/// handler, throws std::runtime_error "<first line> channels are not available in this build".
/// Channels of unknown protocol get no handler and are never passed here.
[[noreturn]] void refuse_channel_handler(const state::external_channel_t& channel,
                                         const ds::ftrace::tracepoint_format_registry_t& tracepoint_formats);

/// The pass-one handlers that pass one can build on its own: every channel of a known protocol is
/// refused as above, and no machine has a GPU compute timeline. The GPU channel handler sits
/// above pass one; generation's production handlers add it.
pass_one_channel_handlers_t production_pass_one_channel_handlers();

}
