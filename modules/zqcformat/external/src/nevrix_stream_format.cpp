/*
 * Checks and decodes two kinds of little-endian frame: the stream metadata, which yields the
 * directory and message versions, and the packet header, which yields an identifier and a payload.
 * Sizes are checked before the data they cover is read, and a failed check throws through fail, so
 * a caller gets either a complete result or an exception.
 */
#include "zqcformat/external/nevrix_stream_format.hpp"

#include "core/codec_error.hpp"

namespace corvane::zqcformat::external {
namespace {

constexpr std::uint32_t stream_magic = 0x45495434;
constexpr std::uint32_t swapped_stream_magic = 0x34544945;
constexpr std::size_t metadata_fixed_fields = 44;
/// The size field and the version table offset count from here.
constexpr std::uint64_t metadata_body = 8;
constexpr std::size_t packet_header = 8;

[[noreturn]] void fail(const char* context)
{
    throw codec_exception_t(codec_error_t::invalid_nevrix_timeline_data, context);
}

std::uint32_t u32_at(std::span<const std::byte> frame, std::uint64_t offset)
{
    return read_u32(byte_order_t::little_endian, frame, static_cast<std::size_t>(offset));
}

}

nevrix_stream_metadata_t decode_stream_metadata(std::span<const std::byte> frame)
{
    if (frame.size() < metadata_fixed_fields) {
        fail("stream metadata too short");
    }
    if (u32_at(frame, 0) != 0) {
        fail("invalid stream metadata type field");
    }
    const std::uint32_t magic = u32_at(frame, 8);
    // Tested before the general mismatch, so that a byte-swapped stream gets its own message.
    if (magic == swapped_stream_magic) {
        fail("cross-endian not supported");
    }
    if (magic != stream_magic) {
        fail("invalid stream metadata magic field");
    }
    const std::uint64_t size = u32_at(frame, 4);
    // The size field leaves out the first 8 bytes: a frame of 100 bytes must state 92.
    if (frame.size() != size + metadata_body) {
        fail("invalid stream metadata size field");
    }
    // In 64 bits, so that an offset near 2^32 cannot wrap past the checks and point the table
    // outside the frame.
    const std::uint64_t table_offset = u32_at(frame, 40);
    if (table_offset + 4 > size) {
        fail("invalid stream metadata version table offset");
    }
    // The count is the upper half of the word, so 0x00020000 means 2 entries. With a table offset
    // of 40 the word lies at byte 48 of the frame and the entries at 52 and 60.
    const std::uint64_t count = u32_at(frame, metadata_body + table_offset) >> 16;
    if (table_offset + 4 + 8 * count > size) {
        fail("invalid stream metadata version table count");
    }
    nevrix_stream_metadata_t metadata;
    bool directory = false;
    bool messages = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = metadata_body + table_offset + 4 + 8 * i;
        const std::uint32_t identifier = u32_at(frame, entry);
        const std::uint32_t version = u32_at(frame, entry + 4);
        // Other identifiers are skipped, and if one is repeated the last version wins.
        if (identifier == nevrix_directory_packet_id) {
            directory = true;
            metadata.directory_version = version;
        } else if (identifier == nevrix_message_packet_id) {
            messages = true;
            metadata.message_version = version;
        }
    }
    // Separate flags are needed because a version of 0 is still a version that was present.
    if (!directory || !messages) {
        fail("missing stream metadata timeline version");
    }
    return metadata;
}

qelt::pipe::Packet decode_packet_header(std::span<const std::byte> frame)
{
    if (frame.size() < packet_header) {
        fail("packet too short");
    }
    const std::uint64_t length = u32_at(frame, 4);
    // A frame of exactly 8 bytes with length 0 passes and gives an empty payload.
    if (frame.size() != length + packet_header) {
        fail("invalid packet size field");
    }
    return qelt::pipe::Packet(u32_at(frame, 0), frame.subspan(packet_header));
}

}
