/*
 * Helpers that let tests compare decoded packets as text and get hold of packet bytes. describe
 * writes only the fields that are present, so one string comparison shows both wrong values and
 * fields that should have been absent. The bytes come either from a fixture file or from a list of
 * numbers written in the test.
 */
#pragma once

#include "data-source/perfetto/trace_packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::ds::perfetto::testing {

/// Every present field of a packet as "name=value", in declaration order, nested messages in
/// braces; an empty packet is "{}".
inline std::string describe(const trace_packet_t& p)
{
    std::string text;
    // A space goes before a name unless it is the first thing in the text or follows an opening
    // brace, as in "timestamp=5 interned{context{iid=1 pid=2}}".
    const auto field = [&text](const char* name, const auto& value) {
        if (value) {
            text += std::string(text.empty() || text.back() == '{' ? "" : " ") + name + "=";
            // Decided at compile time because std::to_string has no overload for strings. A bool
            // goes through the other branch and prints as 1 or 0.
            if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>) {
                text += *value;
            } else {
                text += std::to_string(*value);
            }
        }
    };
    // Each call needs a closing brace added by the caller once the nested fields are written.
    const auto open = [&text](const char* name) {
        text += std::string(text.empty() || text.back() == '{' ? "" : " ") + name + "{";
    };
    field("timestamp", p.timestamp);
    field("clock", p.timestamp_clock_id);
    field("sequence", p.trusted_packet_sequence_id);
    if (p.interned_data) {
        open("interned");
        for (const auto& c : p.interned_data->graphics_contexts) {
            open("context");
            field("iid", c.iid);
            field("pid", c.pid);
            field("api", c.api);
            text += "}";
        }
        for (const auto& s : p.interned_data->gpu_queues) {
            open("queue");
            field("iid", s.iid);
            field("name", s.name);
            field("description", s.description);
            field("category", s.category);
            text += "}";
        }
        text += "}";
    }
    field("flags", p.sequence_flags);
    field("cleared", p.incremental_state_cleared);
    field("dropped", p.previous_packet_dropped);
    // A message that is present without a clock prints as "defaults{}", which differs from an
    // absent one that prints nothing.
    if (p.trace_packet_defaults) {
        open("defaults");
        field("clock", p.trace_packet_defaults->timestamp_clock_id);
        text += "}";
    }
    if (p.gpu_render_stage_event) {
        const gpu_render_stage_event_t& e = *p.gpu_render_stage_event;
        open("stage");
        field("event", e.event_id);
        field("duration", e.duration);
        field("context", e.context);
        field("target", e.render_target_handle);
        field("pass", e.render_pass_handle);
        field("submission", e.submission_id);
        field("gpu", e.gpu_id);
        field("buffer", e.command_buffer_handle);
        field("queue", e.hw_queue_iid);
        text += "}";
    }
    return text.empty() ? "{}" : text;
}

/// The encoded trace fixture of that name (a .textproto of traces/), empty when it is missing.
inline std::vector<std::byte> trace_fixture(const std::string& name)
{
    // The build must define the folder macro as a string. Binary mode keeps line-end bytes
    // unchanged on platforms that would translate them.
    std::ifstream in(std::string(TRELVIS_TRACE_FIXTURES) + "/" + name + ".pb", std::ios::binary);
    // If the file did not open, the iterators meet the end at once and the result is empty.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::byte> result(bytes.size());
    std::transform(bytes.begin(), bytes.end(), result.begin(), [](char c) { return static_cast<std::byte>(c); });
    return result;
}

/// Bytes from their values.
inline std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values)
{
    std::vector<std::byte> result;
    for (const unsigned v : values) {
        // Only the low eight bits survive the cast, so 0x10A would become 0x0A.
        result.push_back(static_cast<std::byte>(v));
    }
    return result;
}

}
