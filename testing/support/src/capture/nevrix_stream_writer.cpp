/*
 * Assembles a channel from packets and gives it as bare bytes or as a named stream. The metadata,
 * directory and message methods each build a header word, a length word and a body, while packet()
 * takes its bytes as they come. Packets stay separate until bytes() joins them, so that
 * frame_starts() can still tell where each one begins.
 */
#include "test_support/capture/nevrix_stream_writer.hpp"

#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/external_frame_builder.hpp"

#include <algorithm>

namespace corvane::test {
namespace {

// Length of the metadata packet without its version table; its last word, at byte 40, is the table
// offset.
constexpr std::size_t fixed_fields = 44;
// The table offset and the size word both count from here, past the header and size words.
constexpr std::size_t body_start = 8;

void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value)
{
    // Growing with zeros means that a gap before a distant table reads as zero.
    if (bytes.size() < offset + 4) {
        bytes.resize(offset + 4, '\0');
    }
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    }
}

}

std::string nevrix_stream_metadata_packet(const nevrix_stream_metadata_t& metadata)
{
    const std::uint32_t table_offset = metadata.table_offset.value_or(fixed_fields - body_start);
    std::string bytes(fixed_fields, '\0');
    // The table first, so that the fixed fields win where a small offset lays it over them: a
    // reader then takes the count from whatever field lies there. An offset beyond any sensible
    // packet writes no table.
    const std::uint64_t table = std::uint64_t{body_start} + table_offset;
    // The sum is 64-bit, so an offset near 2^32 cannot wrap round to a small position and pass
    // this test.
    if (table < (std::uint64_t{1} << 20)) {
        // The count sits in the upper 16 bits: two versions give 0x00020000.
        const std::uint32_t count_word =
            metadata.count_word.value_or(static_cast<std::uint32_t>(metadata.versions.size()) << 16);
        put_u32(bytes, table, count_word);
        std::size_t at = table + 4;
        for (const auto& [identifier, version] : metadata.versions) {
            put_u32(bytes, at, identifier);
            put_u32(bytes, at + 4, version);
            at += 8;
        }
    }
    put_u32(bytes, 0, metadata.header_word);
    put_u32(bytes, 8, metadata.magic);
    put_u32(bytes, 40, table_offset);
    // Taken after the table is in place, since that may have lengthened the packet: one version at
    // the default offset makes 44 + 4 + 8 = 56 bytes and a size of 48.
    put_u32(bytes, 4, metadata.size.value_or(static_cast<std::uint32_t>(bytes.size() - body_start)));
    return bytes;
}

std::string nevrix_timeline_packet(std::uint32_t header_word, std::string_view payload)
{
    return nevrix_timeline_packet(header_word, static_cast<std::uint32_t>(payload.size()), payload);
}

// The length word is written as given, so it may disagree with the payload.
std::string nevrix_timeline_packet(std::uint32_t header_word, std::uint32_t length_word, std::string_view payload)
{
    byte_writer_t w;
    w.u32_le(header_word).u32_le(length_word).bytes(payload);
    return w.data();
}

nevrix_channel_writer_t& nevrix_channel_writer_t::packet(std::string bytes)
{
    packets_.push_back(std::move(bytes));
    return *this;
}

nevrix_channel_writer_t& nevrix_channel_writer_t::metadata(const nevrix_stream_metadata_t& metadata)
{
    return packet(nevrix_stream_metadata_packet(metadata));
}

nevrix_channel_writer_t& nevrix_channel_writer_t::directory(std::string_view payload)
{
    return packet(nevrix_timeline_packet(nevrix_directory_packet_word, payload));
}

nevrix_channel_writer_t& nevrix_channel_writer_t::messages(std::string_view payload)
{
    return packet(nevrix_timeline_packet(nevrix_message_packet_word, payload));
}

std::string nevrix_channel_writer_t::bytes() const
{
    std::string joined;
    for (const std::string& p : packets_) {
        joined += p;
    }
    return joined;
}

std::vector<std::size_t> nevrix_channel_writer_t::frame_starts() const
{
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    // The first packet's start at 0 is left out: packets of 10, 20 and 5 bytes give 10 and 30.
    // Comparing i + 1 keeps an empty channel from wrapping below zero.
    for (std::size_t i = 0; i + 1 < packets_.size(); ++i) {
        at += packets_[i].size();
        starts.push_back(at);
    }
    return starts;
}

std::string nevrix_channel_writer_t::stream() const
{
    return channel_stream("NEVRIX_V1", bytes());
}

std::vector<std::size_t> nevrix_channel_writer_t::stream_cuts() const
{
    std::vector<std::size_t> cuts = frame_starts();
    // Must match the name that stream() passes on; its ten characters move a boundary at 30 to 40.
    const std::size_t line = std::string_view("NEVRIX_V1\n").size();
    std::transform(cuts.begin(), cuts.end(), cuts.begin(), [line](std::size_t at) { return at + line; });
    return cuts;
}

}
