/*
 * Supplies the create handler for external channels as one that throws, so a capture reaching it
 * stops with an error that names the channel's protocol.
 */
#include "zqcformat/pass_one/production_channel_handlers.hpp"

#include <stdexcept>
#include <string>

namespace corvane::zqcformat::pass_one {

void refuse_channel_handler(const state::external_channel_t& channel,
                            const ds::ftrace::tracepoint_format_registry_t& /*tracepoint_formats*/)
{
    throw std::runtime_error(std::string(state::external_protocol_first_line(channel.protocol_type))
                             + " channels are not available in this build");
}

pass_one_channel_handlers_t production_pass_one_channel_handlers()
{
    pass_one_channel_handlers_t handlers;
    // refuse_channel_handler must go on throwing on every path: the lambda promises a processor
    // but has no return after the call.
    handlers.create = [](const state::external_channel_t& channel, const vm_event_consumer_and_state_t& state,
                         state::external_frame_intermediate_index_builder_t&)
        -> std::unique_ptr<pass_two::external_protocol_processor_t> {
        refuse_channel_handler(channel, state.tracepoint_formats);
    };
    return handlers;
}

}
