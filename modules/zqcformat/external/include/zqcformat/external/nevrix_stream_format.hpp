#pragma once

// The framing of a "NEVRIX_V1" channel: the stream metadata packet that fills the first frame,
// then one timeline packet per frame. Every multi-byte field is little-endian; a stream of the
// other byte order is refused. Malformed frames are codec error 4 with the field named.

#include "core/byte_order.hpp"
#include "qelt/pipe/packet.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::zqcformat::external {

/// The packet identifiers that the version table must list.
inline constexpr std::uint32_t nevrix_directory_packet_id = 0x04000000;
inline constexpr std::uint32_t nevrix_message_packet_id = 0x04010000;

/// What the stream metadata tells: the versions of the two timeline packets (not used further)
/// and the stream's byte order, always little-endian once accepted.
struct nevrix_stream_metadata_t {
    std::uint32_t directory_version = 0;
    std::uint32_t message_version = 0;
    byte_order_t byte_order = byte_order_t::little_endian;
};

/// Checks a whole first frame as stream metadata: at least 44 bytes, header word 0, the magic in
/// this byte order, the size field, the version table inside the frame and listing both timeline
/// packets (a later entry of the same packet counts).
nevrix_stream_metadata_t decode_stream_metadata(std::span<const std::byte> frame);

/// Reads a whole frame as one timeline packet (header word, length, payload), whose length word
/// must account for every byte after the 8-byte header; the packet holds its own copy of the
/// payload.
qelt::pipe::Packet decode_packet_header(std::span<const std::byte> frame);

}
