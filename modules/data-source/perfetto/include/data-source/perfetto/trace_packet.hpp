#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// One trace packet as the rest of the program sees it: only the fields the render-stage timeline
/// reads, each empty when the packet does not carry it (which fields are present drives the
/// sequence rules, so presence is kept).
namespace corvane::ds::perfetto {

/// A graphics context as a sequence interns it: iid is its key.
struct interned_graphics_context_t { std::optional<std::uint64_t> iid; std::optional<std::int32_t> pid; std::optional<std::int32_t> api; };
/// A hardware queue of render stages as a sequence interns it: iid is its key.
struct interned_gpu_queue_t { std::optional<std::uint64_t> iid; std::optional<std::string> name; std::optional<std::string> description; std::optional<std::int32_t> category; };
/// The interned descriptions a packet adds to its sequence, in packet order.
struct interned_data_t { std::vector<interned_graphics_context_t> graphics_contexts; std::vector<interned_gpu_queue_t> gpu_queues; };
/// One piece of GPU work.
struct gpu_render_stage_event_t {
    std::optional<std::uint64_t> event_id, duration, context, render_target_handle, render_pass_handle;
    std::optional<std::uint32_t> submission_id; std::optional<std::int32_t> gpu_id;
    std::optional<std::uint64_t> command_buffer_handle, hw_queue_iid; };
/// Defaults that a packet sets for the later packets of its sequence.
struct trace_packet_defaults_t { std::optional<std::uint32_t> timestamp_clock_id; };
struct trace_packet_t {
    std::optional<std::uint64_t> timestamp; std::optional<std::uint32_t> timestamp_clock_id;
    std::optional<std::uint32_t> trusted_packet_sequence_id; std::optional<interned_data_t> interned_data;
    std::optional<std::uint32_t> sequence_flags; std::optional<bool> incremental_state_cleared;
    std::optional<bool> previous_packet_dropped; std::optional<trace_packet_defaults_t> trace_packet_defaults;
    std::optional<gpu_render_stage_event_t> gpu_render_stage_event; };
/// One whole TracePacket; refused bytes are codec error 19 "failed to parse message".
trace_packet_t decode_trace_packet(std::span<const std::byte> bytes);
}
