/*
 * Turns the bytes of one encoded trace packet into plain structs whose fields are optionals.
 * decode_trace_packet parses into a protobuf message first, then copies the present fields out,
 * with the decoded overloads doing the nested messages. An empty optional means the field was
 * absent from the bytes, which keeps it apart from a field sent with its default value. Bytes that
 * do not parse end in a codec exception.
 */
#include "data-source/perfetto/trace_packet.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

// Generated into the build folder from proto/trace.proto.
#include <trace.pb.h>

#include <limits>
#include <utility>

namespace corvane::ds::perfetto {

namespace {

/// The value when the message has the field, else empty.
template <class Value>
std::optional<Value> when(bool has, Value value)
{
    // Callers read the getter before has is tested. Protobuf getters return the default for an
    // absent field, so a missing pid comes in as 0 and leaves as empty.
    return has ? std::optional<Value>(std::move(value)) : std::nullopt;
}

interned_data_t decoded(const wire::InternedData& message)
{
    interned_data_t data;
    // Protobuf counts repeated fields with a signed int, hence the cast. The order of the entries
    // is kept, and entries without an iid are passed on too.
    data.graphics_contexts.reserve(static_cast<std::size_t>(message.graphics_contexts_size()));
    for (const wire::InternedGraphicsContext& context : message.graphics_contexts()) {
        // The values go in by position, so their order here must follow the member order of the
        // struct.
        data.graphics_contexts.push_back({when(context.has_iid(), context.iid()), when(context.has_pid(), context.pid()),
                                          when(context.has_api(), context.api())});
    }
    data.gpu_queues.reserve(static_cast<std::size_t>(message.gpu_queues_size()));
    for (const wire::InternedGpuRenderStageQueue& hw_queue : message.gpu_queues()) {
        data.gpu_queues.push_back({when(hw_queue.has_iid(), hw_queue.iid()),
                                           when(hw_queue.has_name(), hw_queue.name()),
                                           when(hw_queue.has_description(), hw_queue.description()),
                                           when(hw_queue.has_category(), hw_queue.category())});
    }
    return data;
}

gpu_render_stage_event_t decoded(const wire::GpuRenderStageEvent& message)
{
    gpu_render_stage_event_t event;
    event.event_id = when(message.has_event_id(), message.event_id());
    event.duration = when(message.has_duration(), message.duration());
    event.context = when(message.has_context(), message.context());
    event.render_target_handle = when(message.has_render_target_handle(), message.render_target_handle());
    event.render_pass_handle = when(message.has_render_pass_handle(), message.render_pass_handle());
    event.submission_id = when(message.has_submission_id(), message.submission_id());
    event.gpu_id = when(message.has_gpu_id(), message.gpu_id());
    event.command_buffer_handle = when(message.has_command_buffer_handle(), message.command_buffer_handle());
    event.hw_queue_iid = when(message.has_hw_queue_iid(), message.hw_queue_iid());
    return event;
}

}

trace_packet_t decode_trace_packet(std::span<const std::byte> bytes)
{
    // The framing refuses longer packets before it buffers them; protobuf takes an int size.
    CORVANE_CHECK(bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()));
    // One message per thread, cleared for each packet, so its storage is reused.
    thread_local wire::TracePacket message;
    // Zero bytes parse as a message with no fields, so a zero-length packet gives a result in
    // which every optional is empty.
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        // A failed parse can leave the message partly filled. The next ParseFromArray clears it
        // before reading.
        throw codec_exception_t(codec_error_t::invalid_perfetto_trace, "failed to parse message");
    }
    trace_packet_t packet;
    packet.timestamp = when(message.has_timestamp(), message.timestamp());
    packet.timestamp_clock_id = when(message.has_timestamp_clock_id(), message.timestamp_clock_id());
    packet.trusted_packet_sequence_id =
        when(message.has_trusted_packet_sequence_id(), message.trusted_packet_sequence_id());
    // Tested first so that an absent message stays an empty optional instead of becoming a struct
    // with empty lists.
    if (message.has_interned_data()) {
        packet.interned_data = decoded(message.interned_data());
    }
    packet.sequence_flags = when(message.has_sequence_flags(), message.sequence_flags());
    packet.incremental_state_cleared =
        when(message.has_incremental_state_cleared(), message.incremental_state_cleared());
    packet.previous_packet_dropped = when(message.has_previous_packet_dropped(), message.previous_packet_dropped());
    if (message.has_trace_packet_defaults()) {
        const wire::TracePacketDefaults& defaults = message.trace_packet_defaults();
        // Defaults that are present but name no clock still give a present struct, with an empty
        // clock inside.
        packet.trace_packet_defaults =
            trace_packet_defaults_t{when(defaults.has_timestamp_clock_id(), defaults.timestamp_clock_id())};
    }
    if (message.has_gpu_render_stage_event()) {
        packet.gpu_render_stage_event = decoded(message.gpu_render_stage_event());
    }
    return packet;
}

}
