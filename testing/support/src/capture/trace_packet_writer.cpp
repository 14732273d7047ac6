/*
 * Encodes trace packets by hand in the protobuf wire format. Nested messages are built from the
 * inside out in strings of their own, because a message's length stands before its contents.
 * clear_sequence() writes the contexts and queues that later render stages of the same sequence
 * refer to by iid, so it comes before render_stage(). Both methods end in packet(), which appends
 * to the shared bytes_ and counts the packet.
 */
#include "test_support/capture/trace_packet_writer.hpp"

namespace corvane::test {
namespace {

enum wire_type_t : std::uint32_t { varint = 0, length_delimited = 2 };

// Writes seven bits per byte, lowest group first, with the top bit set while more follow: 300
// becomes 0xAC 0x02. Zero still takes one byte.
void append_varint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

void append_key(std::string& out, std::uint32_t field, wire_type_t type)
{
    // The low three bits hold the wire type and the rest the field number. Field 8 as a varint
    // gives the single byte 0x40; field 41 gives 328, which takes the two bytes 0xC8 0x02.
    append_varint(out, std::uint64_t{field} << 3 | type);
}

void append_unsigned(std::string& out, std::uint32_t field, std::uint64_t value)
{
    append_key(out, field, varint);
    append_varint(out, value);
}

/// int32 fields take negative values sign-extended to 64 bits.
void append_signed(std::string& out, std::uint32_t field, std::int32_t value)
{
    // -1 becomes 2^64 - 1 and so takes ten varint bytes.
    append_unsigned(out, field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

void append_bytes(std::string& out, std::uint32_t field, const std::string& bytes)
{
    append_key(out, field, length_delimited);
    append_varint(out, bytes.size());
    out += bytes;
}

// Field numbers of the trace packet and its nested messages.
constexpr std::uint32_t trace_packet = 1;
constexpr std::uint32_t timestamp = 8;
constexpr std::uint32_t trusted_packet_sequence_id = 10;
constexpr std::uint32_t interned_data = 12;
constexpr std::uint32_t sequence_flags = 13;
constexpr std::uint32_t incremental_state_cleared = 41;
constexpr std::uint32_t gpu_render_stage_event = 53;
constexpr std::uint32_t trace_packet_defaults = 59;
constexpr std::uint32_t timestamp_clock_id = 58;
constexpr std::uint32_t graphics_contexts = 23;
constexpr std::uint32_t gpu_queues = 24;
constexpr std::uint32_t monotonic_raw_clock = 5;
constexpr std::uint32_t incremental_state_cleared_flag = 1;

}

trace_packet_writer_t& trace_packet_writer_t::clear_sequence(std::uint32_t sequence, std::uint64_t time,
                                                             const std::vector<graphics_context_t>& contexts,
                                                             const std::vector<hw_queue_t>& hw_queues)
{
    std::string interned;
    for (const graphics_context_t& c : contexts) {
        std::string context;
        append_unsigned(context, 1, c.iid);
        append_signed(context, 2, c.pid);
        append_signed(context, 3, c.api);
        // A repeated field is one key, length and body per element, so the contexts simply follow
        // one another.
        append_bytes(interned, graphics_contexts, context);
    }
    for (const hw_queue_t& s : hw_queues) {
        std::string hw_queue;
        append_unsigned(hw_queue, 1, s.iid);
        append_bytes(hw_queue, 2, s.name);
        // An absent category writes no field, which a reader can tell from a category of 0.
        if (s.category) {
            append_signed(hw_queue, 4, *s.category);
        }
        append_bytes(interned, gpu_queues, hw_queue);
    }
    std::string defaults;
    // The defaults name the clock for the whole sequence; render_stage() writes a timestamp
    // without a clock id and depends on this.
    append_unsigned(defaults, timestamp_clock_id, monotonic_raw_clock);

    std::string fields;
    append_unsigned(fields, timestamp, time);
    append_unsigned(fields, trusted_packet_sequence_id, sequence);
    append_bytes(fields, interned_data, interned);
    append_unsigned(fields, sequence_flags, incremental_state_cleared_flag);
    append_unsigned(fields, incremental_state_cleared, 1);
    append_bytes(fields, trace_packet_defaults, defaults);
    packet(fields);
    return *this;
}

trace_packet_writer_t& trace_packet_writer_t::render_stage(std::uint32_t sequence, std::uint64_t time,
                                                           const render_stage_t& stage)
{
    std::string event;
    append_unsigned(event, 1, stage.event_id);
    append_unsigned(event, 2, stage.duration);
    append_unsigned(event, 5, stage.context);
    // The optional handles and the GPU id are left out when unset, not written as 0.
    if (stage.render_target_handle) {
        append_unsigned(event, 8, *stage.render_target_handle);
    }
    if (stage.render_pass_handle) {
        append_unsigned(event, 9, *stage.render_pass_handle);
    }
    append_unsigned(event, 10, stage.submission_id);
    if (stage.gpu_id) {
        append_signed(event, 11, *stage.gpu_id);
    }
    if (stage.command_buffer_handle) {
        append_unsigned(event, 12, *stage.command_buffer_handle);
    }
    // Must be the iid of a queue given to clear_sequence() for this sequence, or the stage refers
    // to nothing.
    append_unsigned(event, 13, stage.hw_queue_iid);

    std::string fields;
    append_unsigned(fields, timestamp, time);
    append_unsigned(fields, trusted_packet_sequence_id, sequence);
    append_bytes(fields, gpu_render_stage_event, event);
    packet(fields);
    return *this;
}

void trace_packet_writer_t::packet(const std::string& fields)
{
    // The whole trace is one message whose field 1 repeats, so packets can be appended without
    // touching earlier bytes. Empty fields would still give a packet, 0x0A 0x00.
    append_bytes(bytes_, trace_packet, fields);
    ++packets_;
}

}
