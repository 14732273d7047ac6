#include "zqcformat/pass_one/production_channel_handlers.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <stdexcept>
#include <string>

namespace corvane::zqcformat::pass_one {

void check_ftrace_headers(const ds::ftrace::tracepoint_format_registry_t& tracepoint_formats)
{
    // The binary ftrace pages are read through the header formats of the machine's proc records.
    if (!tracepoint_formats.header_event() || !tracepoint_formats.header_page()) {
        throw codec_exception_t(codec_error_t::no_tracepoint_header);
    }
    const auto& tracepoint_header_event = tracepoint_formats.header_event();
    const std::vector<ds::ftrace::tracepoint_field_t>& page = *tracepoint_formats.header_page();
    const ds::ftrace::tracepoint_field_t* header_field_timestamp = ds::ftrace::find_field(page, "timestamp");
    const ds::ftrace::tracepoint_field_t* header_field_commit = ds::ftrace::find_field(page, "commit");
    const ds::ftrace::tracepoint_field_t* header_field_data = ds::ftrace::find_field(page, "data");
    CORVANE_CHECK(header_field_timestamp != nullptr);
    CORVANE_CHECK(header_field_timestamp->type.count == 1);
    CORVANE_CHECK(header_field_timestamp->type.size == 8);
    CORVANE_CHECK(header_field_timestamp->type.value_type == ds::ftrace::tracepoint_value_type_t::integer);
    CORVANE_CHECK(header_field_commit != nullptr);
    CORVANE_CHECK(header_field_commit->type.count == 1);
    CORVANE_CHECK(header_field_commit->type.size <= 8);
    CORVANE_CHECK(header_field_commit->type.value_type == ds::ftrace::tracepoint_value_type_t::integer);
    CORVANE_CHECK(header_field_data != nullptr);
    CORVANE_CHECK(header_field_data->type.count == 1);
    CORVANE_CHECK(header_field_data->type.size >= 1);
    CORVANE_CHECK(header_field_data->type.value_type == ds::ftrace::tracepoint_value_type_t::other);
    CORVANE_CHECK(tracepoint_header_event->bits_array == 32);
    const std::uint64_t page_size = std::uint64_t{header_field_data->offset}
                                    + std::uint64_t{header_field_data->type.count} * header_field_data->type.size;
    CORVANE_CHECK(page_size > 0);
}

void refuse_channel_handler(const state::external_channel_t& channel,
                            const ds::ftrace::tracepoint_format_registry_t& tracepoint_formats)
{
    if (channel.protocol_type == state::external_protocol_t::ftrace_v2) {
        check_ftrace_headers(tracepoint_formats);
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
