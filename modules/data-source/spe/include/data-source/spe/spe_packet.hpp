#pragma once

#include <cstdint>

namespace corvane::ds::spe {

enum class spe_header_type_t : std::uint8_t {
    normal = 0,
    /// A prefix byte 0x20-0x3F, then the header proper.
    extended = 1,
};

/// The payload length a header announces.
enum class spe_payload_type_t : std::uint8_t {
    none = 0,
    u8 = 1,
    u16 = 2,
    u32 = 3,
    u64 = 4,
};

/// One packet as cut from the byte stream.
struct spe_packet_t {
    /// The payload bytes as a little-endian value; 0 without payload.
    std::uint64_t payload = 0;
    /// The first header byte: the prefix of an extended header.
    std::uint8_t header = 0;
    /// The header byte after an extended prefix; 0 for a normal header.
    std::uint8_t second_header = 0;
    spe_header_type_t header_type = spe_header_type_t::normal;
    spe_payload_type_t payload_type = spe_payload_type_t::none;

    friend constexpr bool operator==(const spe_packet_t&, const spe_packet_t&) = default;
};

}
