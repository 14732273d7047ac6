#pragma once

// The framing of an inference runtime's timeline stream as its "NEVRIX_V1" channel carries it:
// the stream metadata packet as the first frame, then one timeline packet per frame. Every
// multi-byte field is little-endian. The payloads of the directory and message packets come from
// nevrix_packet_writer.hpp; this writer only frames them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

/// A packet header word: family in bits 31..26, packet identifier in bits 25..16.
constexpr std::uint32_t nevrix_packet_word(std::uint32_t family, std::uint32_t identifier) noexcept
{
    return (family & 0x3Fu) << 26 | (identifier & 0x3FFu) << 16;
}

inline constexpr std::uint32_t nevrix_directory_packet_word = nevrix_packet_word(1, 0);
inline constexpr std::uint32_t nevrix_message_packet_word = nevrix_packet_word(1, 1);
inline constexpr std::uint32_t nevrix_stream_magic = 0x45495434;

/// The stream metadata packet: header word, size, magic, 28 bytes, the version table offset T
/// (counted from offset 8), and at 8 + T the count word (entries in its upper 16 bits) and the
/// entries {packet identifier word, version}. The optional fields replace what the writer would
/// compute, for damaged packets.
struct nevrix_stream_metadata_t {
    std::uint32_t header_word = 0;
    std::uint32_t magic = nevrix_stream_magic;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> versions = {{nevrix_directory_packet_word, 1},
                                                                     {nevrix_message_packet_word, 1}};
    /// By default the table follows the offset field at once (T = 36).
    std::optional<std::uint32_t> table_offset;
    /// By default the entry count in the upper 16 bits and 0 below.
    std::optional<std::uint32_t> count_word;
    /// By default the packet's length less 8.
    std::optional<std::uint32_t> size;
};

/// The bytes of a stream metadata packet. A table offset that points into the fixed fields lays
/// the table under them, so a reader finds the fixed field there (T = 0 reads the magic as the
/// count word); an offset far beyond any packet writes no table at all.
std::string nevrix_stream_metadata_packet(const nevrix_stream_metadata_t& metadata = {});

/// A timeline packet: header word, the payload's length and the payload.
std::string nevrix_timeline_packet(std::uint32_t header_word, std::string_view payload);
/// A timeline packet whose length word is given, whatever the payload's size.
std::string nevrix_timeline_packet(std::uint32_t header_word, std::uint32_t length_word, std::string_view payload);

/// One channel's packets in stream order, one frame each.
class nevrix_channel_writer_t {
public:
    nevrix_channel_writer_t& packet(std::string bytes);
    nevrix_channel_writer_t& metadata(const nevrix_stream_metadata_t& metadata = {});
    nevrix_channel_writer_t& directory(std::string_view payload);
    nevrix_channel_writer_t& messages(std::string_view payload);

    const std::vector<std::string>& packets() const noexcept { return packets_; }
    /// The packets one after the other, as the handler's frames join.
    std::string bytes() const;
    /// Where the frames after the first start in bytes().
    std::vector<std::size_t> frame_starts() const;
    /// The channel as its fd sends it: "NEVRIX_V1", a newline and bytes().
    std::string stream() const;
    /// Where the frames after the first start in stream(): the first frame holds the first line
    /// and the first packet.
    std::vector<std::size_t> stream_cuts() const;

private:
    std::vector<std::string> packets_;
};

}
