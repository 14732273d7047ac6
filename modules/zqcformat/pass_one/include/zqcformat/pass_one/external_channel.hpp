#pragma once

#include "zqcformat/pass_one/vm_uid.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::zqcformat::state {

/// Protocol of an external channel, named by the first line of its stream.
enum class external_protocol_t : std::uint32_t {
    unknown = 0,
    vosk_graphics_v1 = 1,
    annotate_v1 = 2,
    annotate_v2 = 3,
    annotate_v3 = 4,
    annotate_v4 = 5,
    annotate_v5 = 6,
    nevrix_v1 = 7,
    ftrace_v1 = 8,
    ftrace_v2 = 9,
    perfetto = 10,
};

/// The protocol whose first line is exactly `first_line`; unknown for anything else.
external_protocol_t external_protocol_of(std::string_view first_line) noexcept;

/// The first line that names the protocol; empty for unknown.
std::string_view external_protocol_first_line(external_protocol_t protocol) noexcept;

/// Whether the protocol's messages may be replayed out of stream order, by their own times.
bool external_protocol_is_reorderable(external_protocol_t protocol) noexcept;

/// The length of the longest first line that names a protocol.
std::size_t longest_external_protocol_first_line() noexcept;

/// The identity of one external stream.
struct external_channel_t {
    external_protocol_t protocol_type = external_protocol_t::unknown;
    vm_uid_t vm_uid = 0;
    /// Channels of the same protocol opened before this one; the CPU for "FTRACE 2" streams.
    std::uint64_t protocol_index = 0;
    std::int32_t fd = 0;
    /// 1 for the first channel of the capture, then counting up.
    std::int32_t channel_no = 0;
    /// False for every channel that pass one opens.
    bool flag = false;

    friend bool operator==(const external_channel_t&, const external_channel_t&) = default;

    /// By machine, fd, channel number, flag (false first), protocol index, protocol.
    friend std::strong_ordering operator<=>(const external_channel_t& a, const external_channel_t& b) noexcept
    {
        if (const auto c = a.vm_uid <=> b.vm_uid; c != 0) {
            return c;
        }
        if (const auto c = a.fd <=> b.fd; c != 0) {
            return c;
        }
        if (const auto c = a.channel_no <=> b.channel_no; c != 0) {
            return c;
        }
        if (const auto c = a.flag <=> b.flag; c != 0) {
            return c;
        }
        if (const auto c = a.protocol_index <=> b.protocol_index; c != 0) {
            return c;
        }
        return a.protocol_type <=> b.protocol_type;
    }
};

}
