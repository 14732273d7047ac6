#pragma once

#include "data-source/perfetto/trace_packet.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::ds::perfetto {

/// Cuts a channel's trace stream (field 1 of the trace message, repeated) into packets, across
/// frames split anywhere. A packet that arrives whole is decoded in place; only a packet that
/// spans frames is copied, and only the bytes that have arrived.
class trace_packet_parser_t {
public:
    struct result_t {
        /// The input after what was consumed.
        std::span<const std::byte> rest;
        /// The packet completed by the consumed bytes, if any.
        std::optional<trace_packet_t> packet;
    };

    /// Consumes input until one packet is complete or the input is exhausted. Throws codec error
    /// 19: "invalid field header byte" where a packet must start with another byte than 0x0A,
    /// "invalid packet length" for a length of more than five bytes or above 0x7fffffff (before
    /// any payload byte is kept), "failed to parse message" for bytes the packet decoder refuses.
    result_t parse_next(std::span<const std::byte> bytes);

    /// Decodes one complete packet; on success the parser expects the next packet's header.
    trace_packet_t parse_packet(std::span<const std::byte> bytes);

    /// Bytes of an unfinished packet held for the next frame.
    std::size_t buffered() const noexcept { return buffer_.size(); }

private:
    enum class state_t : std::uint8_t { field_header = 0, length = 1, payload = 2 };

    /// The part of a packet that arrived in earlier frames.
    std::vector<std::byte> buffer_;
    /// The length being accumulated, then the payload bytes still missing.
    std::uint64_t length_ = 0;
    /// Bit position of the length's next 7-bit group.
    std::uint32_t shift_ = 0;
    state_t state_ = state_t::field_header;
};

}
