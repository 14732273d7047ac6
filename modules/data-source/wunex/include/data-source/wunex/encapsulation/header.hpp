#pragma once

#include "core/byte_order.hpp"

#include <cstdint>

namespace corvane::ds::wunex::encapsulation {

/// Bits 26-31 of a packet's identifier word; families 4 to 63 are not decoded.
enum class packet_family_t : std::uint8_t {
    control = 0,
    timeline = 1,
    huge = 2,
    hw_counter = 3,
};

/// Bits 19-25 of the identifier word.
enum class packet_class_t : std::uint8_t {};

/// Bits 16-18 of the identifier word.
enum class packet_type_t : std::uint8_t {};

/// For control packets, bits 16-25 of the identifier word taken together.
enum class packet_id_t : std::uint16_t {
    stream_header = 0,
    counter_names = 2,
};

/// The low 24 bits of a length word: the length of what follows the 8-byte header.
inline constexpr std::uint32_t length_mask = 0xFFFFFFu;
/// Bit 24 of a length word: a 32-bit sequence number follows the two header words.
inline constexpr std::uint32_t sequence_numbered_flag = 1u << 24;
/// The sequence number counts towards the 24-bit length.
inline constexpr std::uint32_t seqno_size_bytes = 4;
/// Packets of other families with a length word of this or more are dropped.
inline constexpr std::uint32_t reserved_length_limit = 0x2000000u;

/// Images (family 2) and family 63 use the whole length word and carry no sequence number.
[[nodiscard]] constexpr bool has_whole_word_length(std::uint32_t identifier) noexcept
{
    const std::uint32_t family = identifier >> 26;
    return family == 2 || family == 63;
}

/// Whether a packet with these header words carries a sequence number.
[[nodiscard]] constexpr bool is_sequence_numbered(std::uint32_t identifier, std::uint32_t length) noexcept
{
    return !has_whole_word_length(identifier) && (length & sequence_numbered_flag) != 0;
}

/// A packet's header as the packet buffer read it, handed to the consumer with the payload.
struct packet_header_t {
    /// The order in which the header words were read.
    byte_order_t order = byte_order_t::little_endian;
    /// The upper 16 bits of the identifier: family, class and type.
    std::uint16_t upper = 0;
    /// A packet whose reserved byte is not 0 is dropped.
    std::uint8_t reserved = 0;
    std::uint8_t stream_id = 0;
    /// The length word as read.
    std::uint32_t length = 0;
    /// 0 when the packet carries none.
    std::uint32_t sequence_number = 0;

    [[nodiscard]] constexpr std::uint32_t identifier() const noexcept
    {
        return std::uint32_t{upper} << 16 | std::uint32_t{reserved} << 8 | stream_id;
    }
    [[nodiscard]] constexpr std::uint32_t family_bits() const noexcept { return std::uint32_t{upper} >> 10; }
    [[nodiscard]] constexpr packet_class_t packet_class() const noexcept
    {
        return static_cast<packet_class_t>((upper >> 3) & 0x7F);
    }
    [[nodiscard]] constexpr packet_type_t type() const noexcept { return static_cast<packet_type_t>(upper & 0x7); }
    /// Meaningful for control packets only.
    [[nodiscard]] constexpr packet_id_t packet_id() const noexcept { return static_cast<packet_id_t>(upper & 0x3FF); }
    [[nodiscard]] constexpr bool is_sequence_numbered() const noexcept
    {
        return encapsulation::is_sequence_numbered(identifier(), length);
    }
    /// The length of the packet's data: the 24-bit length less the sequence number, or the whole
    /// word for images.
    [[nodiscard]] constexpr std::uint32_t data_length() const noexcept
    {
        if (has_whole_word_length(identifier())) {
            return length;
        }
        if (!is_sequence_numbered()) {
            return length & length_mask;
        }
        // The packet buffer refuses a sequence-numbered length that cannot hold the number.
        return (length & length_mask) < seqno_size_bytes ? 0 : (length & length_mask) - seqno_size_bytes;
    }
};

}
