/*
 * Feeds byte streams to trace_packet_parser_t and compares the packets, the error and the count of
 * buffered bytes with what is expected. The tests go through parse(), which cuts a stream at given
 * offsets, runs one parser over the frames in order and turns each packet into text with
 * describe(). Apart from the check of the fixture's fields, the streams are fed both whole and
 * split, because cuts must not change the result.
 */
#include "data-source/perfetto/trace_packet_parser.hpp"

#include "core/codec_error.hpp"
#include "packet_description.hpp"
#include "test_support/largest_allocation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::ds::perfetto {
namespace {

using testing::bytes_of;
using testing::describe;

/// What the parser makes of the stream cut into frames before each of the cuts: the packets it
/// yields, then "error: <context>" when it throws.
struct parsed_t {
    std::vector<std::string> packets;
    std::optional<std::string> error;
    std::size_t buffered = 0;
};

// One parser lives across all frames, so a packet begun in one frame can be completed by a later
// one. The cuts must ascend and stay within the stream, since each frame runs from the previous
// cut to the next. An exception ends the feeding, but the packets yielded before it stay in the
// result.
parsed_t parse(std::span<const std::byte> stream, const std::vector<std::size_t>& cuts)
{
    parsed_t parsed;
    trace_packet_parser_t parser;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    try {
        for (const std::size_t end : ends) {
            auto rest = stream.subspan(from, end - from);
            from = end;
            while (!rest.empty()) {
                auto result = parser.parse_next(rest);
                EXPECT_LT(result.rest.size(), rest.size()) << "no progress";
                rest = result.rest;
                if (result.packet) {
                    parsed.packets.push_back(describe(*result.packet));
                }
            }
        }
    } catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_perfetto_trace));
        const std::string what = e.what();
        // Keeps the text before the first colon and space: "failed to parse message: An invalid
        // Perfetto Trace message was received" becomes "failed to parse message".
        parsed.error = what.substr(0, what.find(": "));
    }
    parsed.buffered = parser.buffered();
    return parsed;
}

// A size of 4 gives the cuts 1, 2 and 3, and parse() adds the end itself; sizes 0 and 1 give none.
std::vector<std::size_t> every_byte(std::size_t size)
{
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < size; ++at) {
        cuts.push_back(at);
    }
    return cuts;
}

TEST(trace_packet_parser, yields_the_packets_of_a_trace_with_their_fields)
{
    const std::vector<std::byte> trace = testing::trace_fixture("every_field");
    ASSERT_FALSE(trace.empty());
    const parsed_t parsed = parse(trace, {});
    EXPECT_EQ(parsed.error, std::nullopt);
    // A present field is printed even when it is zero or empty, as dropped=0 and stage{} show, so
    // losing its presence fails the test. The third packet carries the largest 64-bit and 32-bit
    // values, which a narrower type would change.
    EXPECT_EQ(parsed.packets,
              (std::vector<std::string>{
                  "sequence=7 interned{context{iid=1 pid=300 api=2} context{iid=2 pid=-4 api=9} "
                  "queue{iid=10 name=fragment description=Fragment work category=0} queue{iid=11 "
                  "category=2}} flags=1 cleared=1 defaults{clock=5}",
                  "{}",
                  "timestamp=18446744073709551615 clock=6 sequence=4294967295 flags=2 dropped=0 stage{event=99 "
                  "duration=0 context=1 target=65536 pass=72057594037927952 submission=4294967295 gpu=-1 buffer=3 "
                  "queue=10}",
                  "timestamp=5000 interned{} defaults{} stage{}",
              }));
}

TEST(trace_packet_parser, frames_split_anywhere_give_the_same_packets)
{
    const std::vector<std::byte> trace = testing::trace_fixture("every_field");
    const parsed_t whole = parse(trace, {});
    // Without this count, two empty lists would compare equal below and prove nothing about the
    // cuts.
    ASSERT_EQ(whole.packets.size(), 4u);
    for (std::size_t at = 1; at < trace.size(); ++at) {
        const parsed_t split = parse(trace, {at});
        EXPECT_EQ(split.packets, whole.packets) << "cut at " << at;
        EXPECT_EQ(split.buffered, 0u);
    }
    EXPECT_EQ(parse(trace, every_byte(trace.size())).packets, whole.packets);
}

TEST(trace_packet_parser, frames_the_stream_and_refuses_broken_framing)
{
    struct case_t {
        const char* name;
        std::vector<std::byte> stream;
        std::vector<std::string> packets;
        std::optional<std::string> error;
        /// Bytes kept for the next frame; not looked at where the decoder refused a packet.
        std::optional<std::size_t> buffered = 0;
    };
    // Lengths are varints, seven bits a byte, lowest first: 82 80 80 80 00 is 2 in five bytes. A
    // fifth byte of 08 gives 8 << 28 = 0x80000000, one above the limit; 70 gives 0x700000000,
    // whose low 32 bits are 0, so a truncating reader would see an empty packet. In the last case
    // four bytes are announced and one arrives: the buffered 1 leaves out tag and length.
    const std::vector<case_t> cases = {
        {"an empty packet", bytes_of({0x0A, 0x00}), {"{}"}, std::nullopt},
        {"two packets", bytes_of({0x0A, 0x02, 0x40, 0x01, 0x0A, 0x02, 0x50, 0x02}), {"timestamp=1", "sequence=2"},
         std::nullopt},
        {"a first byte of another field", bytes_of({0x12, 0x00}), {}, "invalid field header byte"},
        {"a varint field between packets", bytes_of({0x0A, 0x00, 0x08, 0x01, 0x0A, 0x00}), {"{}"},
         "invalid field header byte"},
        {"a length of five bytes", bytes_of({0x0A, 0x82, 0x80, 0x80, 0x80, 0x00, 0x40, 0x07}), {"timestamp=7"},
         std::nullopt},
        {"a length of six bytes", bytes_of({0x0A, 0x82, 0x80, 0x80, 0x80, 0x80, 0x00, 0x40, 0x07}), {},
         "invalid packet length"},
        {"a length above 0x7fffffff", bytes_of({0x0A, 0x80, 0x80, 0x80, 0x80, 0x08, 0x40, 0x07}), {},
         "invalid packet length"},
        {"a length whose fifth byte overflows 32 bits", bytes_of({0x0A, 0x80, 0x80, 0x80, 0x80, 0x70, 0x40}), {},
         "invalid packet length"},
        {"bytes the decoder refuses", bytes_of({0x0A, 0x00, 0x0A, 0x02, 0x0F, 0x00}), {"{}"},
         "failed to parse message", std::nullopt},
        {"a packet cut short by the end", bytes_of({0x0A, 0x02, 0x40, 0x01, 0x0A, 0x04, 0x40}), {"timestamp=1"},
         std::nullopt, 1},
    };
    for (const case_t& c : cases) {
        for (const bool bytewise : {false, true}) {
            const parsed_t parsed = parse(c.stream, bytewise ? every_byte(c.stream.size()) : std::vector<std::size_t>{});
            const std::string where = std::string(c.name) + (bytewise ? ", byte by byte" : "");
            EXPECT_EQ(parsed.packets, c.packets) << where;
            EXPECT_EQ(parsed.error, c.error) << where;
            if (c.buffered) {
                EXPECT_EQ(parsed.buffered, *c.buffered) << where;
            }
        }
    }
}

// The length bytes FF FF FF FF 07 read as 0x7fffffff. Only 40 payload bytes follow, so reserving
// the announced size would break the 4096-byte bound, while storing just what arrives keeps under
// it and leaves 40 bytes buffered.
TEST(trace_packet_parser, a_hostile_length_waits_for_bytes_without_allocating_them)
{
    // The longest packet announced, a few bytes of it, and the end of the stream.
    std::vector<std::byte> stream = bytes_of({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x07});
    stream.resize(stream.size() + 40, std::byte{0x40});
    for (const bool bytewise : {false, true}) {
        const test::largest_allocation_t largest;
        const parsed_t parsed = parse(stream, bytewise ? every_byte(stream.size()) : std::vector<std::size_t>{});
        EXPECT_LT(largest.bytes(), 4096u);
        EXPECT_TRUE(parsed.packets.empty());
        EXPECT_EQ(parsed.error, std::nullopt);
        EXPECT_EQ(parsed.buffered, 40u);
    }
}

}
}
