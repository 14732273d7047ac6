/*
 * Checks which frames the decoders of the stream metadata packet and of the timeline packet
 * accept, and with which text they refuse the others. The frames come from the stream writer with
 * a field altered, or are cut, lengthened or patched afterwards. Each decoding is turned into a
 * string, so that a table of cases can hold the expected result next to its frame.
 */
#include "zqcformat/external/nevrix_stream_format.hpp"

#include "core/codec_error.hpp"
#include "test_support/capture/nevrix_stream_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

std::span<const std::byte> bytes_of(const std::string& text)
{
    // The span only points into text, so the string has to outlive every use of the span. The
    // callers pass named frames for that reason.
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

/// The failure's whole text, or "accepted".
template <class Decode>
std::string outcome(Decode&& decode, const std::string& frame)
{
    try {
        decode(bytes_of(frame));
        return "accepted";
    } catch (const codec_exception_t& e) {
        // All refusals carry this one code, so the context in front of the message is what tells
        // the cases apart. An exception of another type is not caught here and fails the test.
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_nevrix_timeline_data));
        return e.what();
    }
}

std::string refused(const char* context)
{
    // Builds the same text as the exception's what(): the context of the failed check, a colon and
    // the message of the error code.
    return std::string(context) + ": Invalid Nevrix timeline data was received";
}

/// The frame with the little-endian word at offset replaced.
std::string patched(std::string frame, std::size_t offset, std::uint32_t value)
{
    // The lowest byte goes first, so 53 is written as the hex bytes 35 00 00 00. A word reaching
    // past the frame makes at throw instead of writing outside the string.
    for (std::size_t i = 0; i < 4; ++i) {
        frame.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFFu);
    }
    return frame;
}

test::nevrix_stream_metadata_t with(const std::function<void(test::nevrix_stream_metadata_t&)>& change)
{
    // Each case starts from default metadata and spells out just the field it changes.
    test::nevrix_stream_metadata_t m;
    change(m);
    return m;
}

TEST(nevrix_stream_format, checks_the_stream_metadata_field_by_field_in_order)
{
    using m_t = test::nevrix_stream_metadata_t;
    // The cut, lengthened and patched cases start from this accepted frame. It has 64 bytes and a
    // size field of 56, so the size leaves out the first 8 bytes.
    const std::string good = test::nevrix_stream_metadata_packet();
    struct case_t {
        std::string name;
        std::string frame;
        std::string expected;
    };
    // A count word at body offset 52 takes up bytes 52 to 55, the last four of the 56, while one
    // at 53 would need a byte beyond the size. The number of entries stands in the upper half of
    // the count word: 2u << 16 | 0xABCD still means two entries, 0xFFFF means none.
    const std::vector<case_t> cases{
        {"both packets listed", good, "accepted"},
        {"43 bytes", good.substr(0, 43), refused("stream metadata too short")},
        {"an empty table", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.versions.clear(); })),
         refused("missing stream metadata timeline version")},
        {"header word 0x04000000", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.header_word = 0x04000000; })),
         refused("invalid stream metadata type field")},
        {"swapped magic", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.magic = 0x34544945; })),
         refused("cross-endian not supported")},
        {"wrong magic", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.magic = 0x45495435; })),
         refused("invalid stream metadata magic field")},
        {"size one short", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.size = 55; })),
         refused("invalid stream metadata size field")},
        {"size field checked before the table", good + std::string(4, '\0'), refused("invalid stream metadata size field")},
        // The count word then lies on the magic: 0x4549 entries that the frame cannot hold.
        {"table offset 0", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.table_offset = 0; })),
         refused("invalid stream metadata version table count")},
        // 64 bytes, size 56: the count word may start at body offset 52 at the latest.
        {"count word past the size", patched(good, 40, 53), refused("invalid stream metadata version table offset")},
        {"count word on the last word", patched(good, 40, 52), refused("missing stream metadata timeline version")},
        // In 32 bits T + 4 wraps to 0 and the table would be read 4 GiB past the frame.
        {"table offset near 2^32", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.table_offset = 0xFFFFFFFC; })),
         refused("invalid stream metadata version table offset")},
        {"count one beyond the entries", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.count_word = 3u << 16; })),
         refused("invalid stream metadata version table count")},
        {"only the directory listed",
         test::nevrix_stream_metadata_packet(with([](m_t& m) { m.versions = {{test::nevrix_directory_packet_word, 1}}; })),
         refused("missing stream metadata timeline version")},
        {"count word with only its lower half set", test::nevrix_stream_metadata_packet(with([](m_t& m) { m.count_word = 0xFFFF; })),
         refused("missing stream metadata timeline version")},
        {"lower half of the count word ignored",
         test::nevrix_stream_metadata_packet(with([](m_t& m) { m.count_word = 2u << 16 | 0xABCD; })), "accepted"},
        {"other packets listed besides",
         test::nevrix_stream_metadata_packet(with([](m_t& m) {
             // The two required packets stand behind an entry for another one, so the decoder has
             // to look through the table by packet word and pass over words it has no use for.
             m.versions = {{0x04020000, 9}, {test::nevrix_message_packet_word, 1}, {test::nevrix_directory_packet_word, 1}};
         })),
         "accepted"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(decode_stream_metadata, c.frame), c.expected);
    }
}

TEST(nevrix_stream_format, a_packet_listed_twice_keeps_its_later_version)
{
    test::nevrix_stream_metadata_t m;
    // The message packet comes with version 3, then again with 7 after the directory. A decoder
    // that stopped at its first match would report 3.
    m.versions = {{test::nevrix_message_packet_word, 3}, {test::nevrix_directory_packet_word, 4},
                  {test::nevrix_message_packet_word, 7}};
    const std::string frame = test::nevrix_stream_metadata_packet(m);
    const nevrix_stream_metadata_t metadata = decode_stream_metadata(bytes_of(frame));
    EXPECT_EQ(metadata.directory_version, 4U);
    EXPECT_EQ(metadata.message_version, 7U);
    EXPECT_EQ(metadata.byte_order, byte_order_t::little_endian);
}

TEST(nevrix_stream_format, reads_a_timeline_packet_that_fills_its_frame)
{
    struct case_t {
        std::string name;
        std::string frame;
        std::string expected;
        std::uint32_t family;
        std::uint32_t identifier;
        std::string payload;
    };
    const std::string payload = "0123456789abcdefghij";
    // The top six bits of the packet word give the family and the next ten the identifier, so
    // 0xFFFF0000 yields 63 and 1023. The low 16 bits have no influence, as the case with 0xBEEF
    // shows. The length must match the payload exactly: 20 is refused when 24 bytes follow.
    const std::vector<case_t> cases{
        {"messages", test::nevrix_timeline_packet(test::nevrix_message_packet_word | 0xBEEF, payload), "accepted", 1, 1,
         payload},
        {"directory without payload", test::nevrix_timeline_packet(test::nevrix_directory_packet_word, ""), "accepted", 1,
         0, ""},
        {"all identifier bits", test::nevrix_timeline_packet(0xFFFF0000, "x"), "accepted", 63, 1023, "x"},
        {"7 bytes", test::nevrix_timeline_packet(test::nevrix_message_packet_word, "").substr(0, 7),
         refused("packet too short"), 0, 0, ""},
        {"length 20 with 24 payload bytes",
         test::nevrix_timeline_packet(test::nevrix_message_packet_word, 20, payload + "klmn"),
         refused("invalid packet size field"), 0, 0, ""},
        {"length past the frame", test::nevrix_timeline_packet(test::nevrix_message_packet_word, 0xFFFFFFFF, payload),
         refused("invalid packet size field"), 0, 0, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(decode_packet_header, c.frame), c.expected);
        // A refused frame has no packet to inspect, and decoding it again below would throw out of
        // the test.
        if (c.expected != "accepted") {
            continue;
        }
        const qelt::pipe::Packet packet = decode_packet_header(bytes_of(c.frame));
        EXPECT_EQ(packet.GetPacketFamily(), c.family);
        EXPECT_EQ(packet.GetPacketId(), c.identifier);
        EXPECT_EQ(packet.GetLength(), c.payload.size());
        // This name hides the outer payload string, so the comparison below has to use c.payload
        // for the expected bytes.
        const auto payload = packet.GetData();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()), payload.size()), c.payload);
    }
}

}
}
