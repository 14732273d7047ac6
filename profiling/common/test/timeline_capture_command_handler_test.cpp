/*
 * Feeds hand-built payloads to the message handler and compares two results: the calls that
 * reached a recording decoder and the text on standard output. Most tests go through Decode, which
 * sets up a fresh handler for one packet. The table of cases fixes the size of each message type
 * through the offset in the failure line, and the last two tests cut or damage a packet at every
 * byte position.
 */
#include "qelt/pipe/timeline_capture_command_handler.hpp"

#include "qelt/pipe/timeline_directory_capture_command_handler.hpp"
#include "recording_timeline_decoder.hpp"
#include "test_packets.hpp"
#include "test_support/capture/nevrix_packet_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelt::pipe::test {
namespace {

using corvane::test::nevrix_message_writer_t;

// What one packet caused: the recorded decoder calls and everything printed while it was handled.
struct decoded_t {
    std::vector<std::string> calls;
    std::string output;
};

// The decoder is taken by value, so a caller can preset a failing call, but the calls must be read
// from the result; the caller's own decoder stays empty.
decoded_t Decode(std::uint32_t threadIdSize, const std::string& payload, RecordingTimelineDecoder decoder = {})
{
    TimelineCaptureCommandHandler handler(1, 1, 0, decoder, threadIdSize);
    const Packet packet = MakePacket(message_header, payload);
    decoded_t decoded;
    decoded.output = StandardOutputOf([&] { handler(packet); });
    decoded.calls = decoder.m_Calls;
    return decoded;
}

TEST(timeline_capture_command_handler, hands_every_message_to_the_decoder_in_payload_order)
{
    nevrix_message_writer_t out(8);
    out.label(7, "start_of_life")
        .entity(0x1122334455667788)
        .event_class(9, 7)
        .relationship(3, 10, 11, 12, 13)
        .event(1'000'000'000'123, 0x1122334455667788, 14)
        .relationship(7, 20, 21, 22, 23);
    const decoded_t decoded = Decode(8, out.payload());

    const std::vector<std::string> expected = {
        "label 7 'start_of_life'",
        "entity 1234605616436508552",
        "event_class 9 name 7",
        "relationship 3 10 11 -> 12 by 13",
        "event 14 at 1000000000123 tid 1234605616436508552",
        // Types the consumer does not know still reach it as they stand.
        "relationship 7 20 21 -> 22 by 23",
    };
    EXPECT_EQ(decoded.calls, expected);
    // A packet that decodes completely prints nothing.
    EXPECT_EQ(decoded.output, "");
}

TEST(timeline_capture_command_handler, a_packet_before_any_directory_is_logged_and_ignored)
{
    RecordingTimelineDecoder decoder;
    // No width is given, so it starts at 0 and the handler refuses packets until the directory
    // handler below sets it.
    TimelineCaptureCommandHandler messages(1, 1, 0, decoder);
    // Quiet, so the directory adds no output of its own.
    TimelineDirectoryCaptureCommandHandler directory(1, 0, 0, messages, true);
    nevrix_message_writer_t out(8);
    out.entity(1).event(2, 3, 4);
    const Packet packet = MakePacket(message_header, out.payload());

    EXPECT_EQ(StandardOutputOf([&] { messages(packet); }),
              "Error: TimelineCaptureCommandHandler: m_ThreadIdSize has not been set\n");
    EXPECT_TRUE(decoder.m_Calls.empty());

    corvane::test::nevrix_directory_t declarations;
    declarations.thread_id_width = 8;
    directory(MakePacket(directory_header, declarations.payload()));
    // The very same packet now decodes, which shows that only the width was missing and that the
    // first attempt left no lasting state.
    EXPECT_EQ(StandardOutputOf([&] { messages(packet); }), "");
    EXPECT_EQ(decoder.m_Calls, (std::vector<std::string>{"entity 1", "event 4 at 2 tid 3"}));
}

struct message_case_t {
    const char* name;
    std::uint32_t threadIdSize;
    std::string payload;
    std::vector<std::string> calls;
    /// The failure line, or empty when the packet decodes.
    std::string line;
};

// The offset counts from the start of the payload and is where the reader stood when decoding
// stopped.
std::string Line(std::uint32_t type, std::size_t offset)
{
    return "Error: Decode of timeline message type [" + std::to_string(type) + "] at offset [" + std::to_string(offset) +
           "] failed\n";
}

std::vector<message_case_t> MessageCases()
{
    using W = nevrix_message_writer_t;
    // Many cases append the unknown type 9 so that decoding fails right after the message under
    // test. The logged offset is then that message's size plus 4 for the type word just read.
    std::vector<message_case_t> cases;
    // Offsets of the failure line pin how far each message moved the decoder.
    cases.push_back({"label_of_length_1_takes_8_bytes_after_its_guid", 8, W().label(1, "").u32(9).take(),
                     {"label 1 ''"}, Line(9, 4 + 8 + 8 + 4)});
    // Length 5 pads to 8, which with the length word makes 12; type and guid before it add 12, the
    // type word after it 4, so the offset is 28.
    cases.push_back({"label_of_length_5_takes_12_bytes_after_its_guid", 8, W().label(1, "abcd").u32(9).take(),
                     {"label 1 'abcd'"}, Line(9, 4 + 8 + 12 + 4)});
    // The explicit sizes 3 and 13 keep the NUL in both strings; a conversion from a plain literal
    // would end at it.
    cases.push_back({"label_keeps_a_nul_inside_its_text", 8, W().label(1, std::string("a\0b", 3)).entity(2).take(),
                     {std::string("label 1 'a\0b'", 13), "entity 2"}, ""});
    // Type 4, timestamp 8, thread id 4 and guid 8 make 24 bytes; 0x11223344 is 287454020 in
    // decimal.
    cases.push_back({"event_with_4_byte_thread_id_is_24_bytes", 4, W(4).event(5, 0x11223344, 6).u32(9).take(),
                     {"event 6 at 5 tid 287454020"}, Line(9, 24 + 4)});
    cases.push_back({"event_with_8_byte_thread_id_is_28_bytes", 8, W(8).event(5, 0x1122334455667788, 6).u32(9).take(),
                     {"event 6 at 5 tid 1234605616436508552"}, Line(9, 28 + 4)});
    // The 2 bytes are skipped and the guid after them is still read correctly, hence 4 + 8 + 2 + 8
    // = 22.
    cases.push_back({"event_with_another_thread_id_width_skips_it", 2, W(2).event(5, 0, 6).u32(9).take(),
                     {"event 6 at 5 tid 0"}, Line(9, 22 + 4)});
    // The entity takes 12 bytes and the unknown type word 4. The second entity is not reached,
    // since the size of an unknown message cannot be told.
    cases.push_back({"unknown_type_after_an_entity_keeps_the_entity", 8, W().entity(1).u32(5).entity(2).take(),
                     {"entity 1"}, Line(5, 16)});
    cases.push_back({"unknown_type_after_an_event_class", 8, W().event_class(1, 2).u32(5).take(),
                     {"event_class 1 name 2"}, Line(5, 24)});
    // Fails after type, guid and length word, 16 bytes into the second message.
    cases.push_back({"label_of_length_0", 8, W().entity(1).label(2, "abc", 0).take(), {"entity 1"}, Line(0, 12 + 16)});
    // The length word is read, the text is not, so the offset stays at 16.
    cases.push_back({"label_longer_than_the_payload", 8, W().label(2, "abc", 0xFFFFFFFF).take(), {}, Line(0, 16)});
    cases.push_back({"entity_cut_short", 8, W().entity(1).u32(1).raw("abc").take(), {"entity 1"}, Line(1, 16)});
    // Type, relationship type, guid and head guid fill the 24 bytes exactly; the tail guid is the
    // first field missing.
    cases.push_back({"relationship_cut_after_its_head", 8, W().relationship(0, 1, 2, 3, 4).take().substr(0, 24), {}, Line(3, 24)});
    // Two of the eight thread-id bytes are present, but a read that does not fit takes none of
    // them, so the offset stays at 12.
    cases.push_back({"event_cut_in_its_thread_id", 8, W(8).event(1, 2, 3).take().substr(0, 14), {}, Line(4, 12)});
    cases.push_back({"event_cut_in_its_guid", 4, W(4).event(1, 2, 3).take().substr(0, 20), {}, Line(4, 16)});
    // A type word cut short at the end: its bytes as far as they go, the offset at the end.
    cases.push_back({"type_word_cut_short", 8, W().entity(1).raw(std::string_view("\x02\x00", 2)).take(), {"entity 1"}, Line(2, 14)});
    // One byte below the 8-byte minimum, so not even the complete type word in it is looked at.
    cases.push_back({"payload_of_7_bytes_is_ignored", 8, W().entity(1).take().substr(0, 7), {}, ""});
    cases.push_back({"empty_payload_is_ignored", 8, "", {}, ""});
    return cases;
}

class timeline_message_cases : public ::testing::TestWithParam<message_case_t> {};

TEST_P(timeline_message_cases, decode)
{
    const message_case_t& c = GetParam();
    const decoded_t decoded = Decode(c.threadIdSize, c.payload);
    EXPECT_EQ(decoded.calls, c.calls);
    EXPECT_EQ(decoded.output, c.line);
}

// GoogleTest needs case names to be unique and made of letters, digits and underscores, so new
// cases must keep to that.
INSTANTIATE_TEST_SUITE_P(messages, timeline_message_cases, ::testing::ValuesIn(MessageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(timeline_capture_command_handler, a_refused_message_ends_the_packet)
{
    nevrix_message_writer_t out;
    out.entity(1).event_class(2, 3).entity(4);
    RecordingTimelineDecoder decoder;
    decoder.m_FailAt = 1;
    const decoded_t decoded = Decode(8, out.payload(), decoder);
    EXPECT_EQ(decoded.calls, (std::vector<std::string>{"entity 1", "event_class 2 name 3"}));
    // The refused message had been read in full: 12 bytes of entity and 20 of event class give 32.
    EXPECT_EQ(decoded.output, Line(2, 32));
}

TEST(timeline_capture_command_handler, an_exception_of_the_decoder_passes_through_and_ends_the_packet)
{
    nevrix_message_writer_t out;
    out.entity(1).entity(2).entity(3);
    RecordingTimelineDecoder decoder;
    decoder.m_ThrowAt = 1;
    // Built by hand because Decode would lose its copy of the decoder, and with it the calls, when
    // the exception passes through.
    TimelineCaptureCommandHandler handler(1, 1, 0, decoder, 8);
    const Packet packet = MakePacket(message_header, out.payload());
    EXPECT_THROW(handler(packet), std::runtime_error);
    EXPECT_EQ(decoder.m_Calls, (std::vector<std::string>{"entity 1", "entity 2"}));
}

TEST(timeline_capture_command_handler, every_cut_of_a_packet_decodes_the_whole_messages_before_the_cut)
{
    nevrix_message_writer_t out(4);
    // The offset just past each message: 24, 36, 56, 96 and 120.
    std::vector<std::size_t> ends;
    out.label(1, "name");
    ends.push_back(out.size());
    out.entity(2);
    ends.push_back(out.size());
    out.event_class(3, 1);
    ends.push_back(out.size());
    out.relationship(3, 4, 2, 1, 1);
    ends.push_back(out.size());
    out.event(5, 6, 7);
    ends.push_back(out.size());
    const std::vector<std::string> all = Decode(4, out.payload()).calls;
    ASSERT_EQ(all.size(), ends.size());

    for (std::size_t cut = 0; cut < out.size(); ++cut) {
        const decoded_t decoded = Decode(4, out.payload().substr(0, cut));
        std::size_t whole = 0;
        // Counts the messages that end at or before the cut; a cut at 40 gives 2, the label and
        // the entity.
        while (whole < ends.size() && ends[whole] <= cut) {
            ++whole;
        }
        // Matches the handler's 8-byte minimum, below which it neither decodes nor logs.
        const bool ignored = cut < 8;
        EXPECT_EQ(decoded.calls, std::vector<std::string>(all.begin(), all.begin() + (ignored ? 0 : whole))) << cut;
        const bool at_boundary = std::find(ends.begin(), ends.end(), cut) != ends.end();
        // A cut between two messages looks like a shorter complete packet and is quiet; any other
        // cut from 8 bytes on must log a failure.
        EXPECT_EQ(decoded.output.empty(), ignored || at_boundary) << cut << ": " << decoded.output;
    }
}

TEST(timeline_capture_command_handler, a_damaged_byte_anywhere_costs_at_most_one_line)
{
    nevrix_message_writer_t out(8);
    out.label(1, "start_of_life").event_class(2, 1).relationship(1, 3, 4, 5, 2).event(6, 7, 5);
    for (std::size_t at = 0; at < out.size(); ++at) {
        // Some bytes already hold the value written, which leaves the packet intact, so the checks
        // below are upper bounds.
        for (const char value : {'\x00', '\x05', '\xff'}) {
            std::string damaged = out.payload();
            damaged[at] = value;
            const decoded_t decoded = Decode(8, damaged);
            // A changed length can move the start of the next message. With 5 as the label's
            // length, only "start_of" is consumed and "_lif" is read as a type word; that fails,
            // and the handler stops after its first failure line.
            EXPECT_LE(std::count(decoded.output.begin(), decoded.output.end(), '\n'), 1) << at;
            EXPECT_LE(decoded.calls.size(), 4u) << at;
        }
    }
}

}
}
