#pragma once

#include "core/byte_order.hpp"
#include "data-source/wunex/encapsulation/header.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::ds::wunex::encapsulation {

/// A version word: major << 22 | minor.
inline constexpr std::uint32_t version_1_0 = 1u << 22;

/// What a stream header (control packet 0) announces.
struct stream_header_t {
    /// The header as read, or byte-swapped (reserved byte and stream id 0) when the payload is in
    /// the other byte order.
    packet_header_t header;
    /// The order of the payload, in which every later packet header is read.
    byte_order_t order = byte_order_t::little_endian;
    /// The thread that the stream's counter and image events belong to.
    std::uint32_t thread_id_word = 0;
    /// As written: an old-style plain number of 4 or less, or major << 22 | minor.
    std::uint32_t compatibility = 0;
    std::uint32_t version_a = version_1_0;
    std::uint32_t version_b = version_1_0;
};

/// Nothing for a length word of 0. The payload's first byte "v" means big-endian. A malformed
/// header or payload is an assertion failure: "!header.is_sequence_numbered()",
/// "data_length <= data.size()", "offset <= base_data_sv.size()", the byte-swapped readings
/// disagreeing on the sequence number, and "Invalid Vosk encapsulated data" for a payload below 12
/// bytes, a wrong magic, a second word above 0xFFFFFF or a numeric offset-table entry with fewer
/// than 4 bytes behind it.
std::optional<stream_header_t> decode_stream_header(const packet_header_t& read_header,
                                                    std::span<const std::byte> data);

/// The outcome of a stream header's compatibility and version words.
struct stream_compatibility_t {
    bool accepted = false;
    /// Accepted: the compatibility word in its canonical form (major << 22 | minor).
    std::uint32_t canonical = 0;
    /// Rejected: the value this build supports and the one received, for the warning.
    std::uint32_t supported = 0;
    std::uint32_t received = 0;
};

/// Checks the compatibility word (4 or less is an old-style number, else major 5), then version
/// words A and B (major 1), in this order; the first failing one rejects.
stream_compatibility_t check_stream_compatibility(const stream_header_t& header) noexcept;

/// Counter id to announced name; a repeated id keeps the later name.
using counter_names_t = std::map<std::uint16_t, std::string>;

/// Control packet 2: records of a 16-bit id, a 32-bit length counting the name's final byte, and
/// the name. "data_length <= data.size()" or "n <= s.size()" when they run past the payload.
counter_names_t decode_counter_names_packet(const packet_header_t& header, std::span<const std::byte> data);

/// One hardware-counter packet's values by ascending counter id; a repeated id keeps its later
/// value.
struct hw_counter_packet_t {
    std::uint64_t timestamp = 0;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> values;
};

/// Family 3: nothing for a data length of 0; "data_length <= data.size()", or "Invalid Vosk
/// encapsulated data" for a data length below 8.
std::optional<hw_counter_packet_t> decode_hw_counter_packet(const packet_header_t& header,
                                                           std::span<const std::byte> data);

/// An image (family 2) with its header words; the bytes stay in the payload.
struct huge_packet_t {
    std::uint64_t timestamp = 0;
    std::uint32_t p = 0;
    std::uint32_t q = 0;
    std::uint32_t r = 0;
    std::uint32_t s = 0;
    std::uint32_t t = 0;
    std::uint32_t u = 0;
    std::span<const std::byte> image;
};

/// Family 2: nothing for a length word of 0; "data_length <= data.size()", or "Invalid Vosk
/// encapsulated data" below 32 bytes.
std::optional<huge_packet_t> decode_huge_packet(const packet_header_t& header, std::span<const std::byte> data);

/// The image as the database keeps it, little-endian: "GPU1", 24, the upper and lower halves of P,
/// the low byte of Q and three zero bytes, R, S, T, U, then the image bytes.
std::vector<std::byte> make_gpu1_blob(const huge_packet_t& packet);

}
