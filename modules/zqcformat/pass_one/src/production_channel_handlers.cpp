#include "zqcformat/pass_one/production_channel_handlers.hpp"

#include "core/codec_error.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace corvane::zqcformat::pass_one {
namespace {

bool has_format(const tracepoint_format_texts_t& formats, tracepoint_format_text_t::type_t type)
{
    return std::any_of(formats.begin(), formats.end(),
                       [type](const tracepoint_format_text_t& format) { return format.type == type; });
}

}

void refuse_channel_handler(const state::external_channel_t& channel, const tracepoint_format_texts_t& tracepoint_formats)
{
    // The binary ftrace pages are read through the header formats of the machine's proc records.
    if (channel.protocol_type == state::external_protocol_t::ftrace_v2
        && (!has_format(tracepoint_formats, tracepoint_format_text_t::type_t::ftrace_header_event)
            || !has_format(tracepoint_formats, tracepoint_format_text_t::type_t::ftrace_header_page))) {
        throw codec_exception_t(codec_error_t::no_tracepoint_header);
    }
    throw std::runtime_error(std::string(state::external_protocol_first_line(channel.protocol_type))
                             + " channels are not available in this build");
}

pass_one_channel_handlers_t production_pass_one_channel_handlers()
{
    pass_one_channel_handlers_t handlers;
    handlers.create = [](const state::external_channel_t& channel, const vm_event_consumer_and_state_t& state,
                         state::external_frame_intermediate_index_builder_t&)
        -> std::unique_ptr<pass_two::external_protocol_processor_t> {
        refuse_channel_handler(channel, state.tracepoint_formats);
    };
    return handlers;
}

}
