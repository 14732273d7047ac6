/*
 * Checks how the raw decoder cuts a byte stream into packets and hands them to its processor.
 * Recording processors keep what they get, and `cut` feeds a stream in chosen pieces, so that the
 * packets can be compared for the whole stream, for a split at each inner position and byte by
 * byte. The decoder keeps a started packet between calls to feed. Each call reports the bytes it
 * used and whether a record ended, and the caller goes on with the rest of its span.
 */
#include "data-source/spe/spe_raw_decoder.hpp"

#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvane::ds::spe {
namespace {

using ht = spe_header_type_t;
using pt = spe_payload_type_t;

/// Records every packet; a packet whose header is `completes` ends a record.
struct recording_processor_t {
    std::vector<spe_packet_t> packets;
    std::uint8_t completes = 0x01;

    bool process_packet(const spe_packet_t& packet)
    {
        packets.push_back(packet);
        // A timestamp, which ends a record in the record-building processor, does not stop a feed
        // here. An extended packet holds its prefix in `header`, so the type is tested as well.
        return packet.header_type == ht::normal && packet.header == completes;
    }
};

// Lets the tests write streams as plain numbers; each should be at most 0xFF, as the cast keeps
// only the low eight bits.
std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values)
{
    std::vector<std::byte> out;
    for (unsigned v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

/// As the record builder's processor: padding need not reach it.
struct padding_ignoring_recorder_t : recording_processor_t {
    static constexpr bool ignores_padding = true;
};

/// Feeds the stream cut at the given positions, span after span.
template <class Processor = recording_processor_t>
std::vector<spe_packet_t> cut(const std::vector<std::byte>& stream, const std::vector<std::size_t>& splits)
{
    Processor processor;
    spe_raw_decoder_t decoder(processor);
    std::size_t from = 0;
    auto feed_to = [&](std::size_t to) {
        std::span<const std::byte> span(stream.data() + from, to - from);
        // A feed may stop early, after a packet that ends a record, so the rest is fed again. The
        // loop relies on each call consuming at least one byte.
        while (!span.empty()) {
            const auto result = decoder.feed(span);
            span = span.subspan(result.consumed);
        }
        from = to;
    };
    // Splits must ascend and stay within the stream: the length `to - from` is unsigned and would
    // wrap if a split lay before the previous one.
    for (std::size_t split : splits) {
        feed_to(split);
    }
    // The tail after the last split; without splits it is the whole stream in one piece.
    feed_to(stream.size());
    return processor.packets;
}

struct cut_case_t {
    const char* name;
    std::vector<std::byte> stream;
    std::vector<spe_packet_t> packets;
};

// Payloads are little-endian, so 0x34, 0x12 becomes 0x1234. Where a header carries a payload, its
// bits 4 and 5 give the length as a power of two: 0x42 takes one byte, 0x99 two, 0x65 four and
// 0x71 eight.
TEST(spe_raw_decoder, cuts_every_packet_kind_alike_whole_byte_by_byte_and_at_every_split)
{
    const cut_case_t cases[] = {
        {"padding bytes alone", bytes_of({0x00, 0x00, 0x01}),
         {{0, 0x00, 0, ht::normal, pt::none}, {0, 0x00, 0, ht::normal, pt::none}, {0, 0x01, 0, ht::normal, pt::none}}},
        {"timestamp", bytes_of({0x71, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88}),
         {{0x8807060504030201, 0x71, 0, ht::normal, pt::u64}}},
        {"one-byte events", bytes_of({0x42, 0x02}), {{0x02, 0x42, 0, ht::normal, pt::u8}}},
        {"two-byte counter", bytes_of({0x99, 0x34, 0x12}), {{0x1234, 0x99, 0, ht::normal, pt::u16}}},
        {"four-byte context", bytes_of({0x65, 0x78, 0x56, 0x34, 0x12}), {{0x12345678, 0x65, 0, ht::normal, pt::u32}}},
        {"extended with two bytes", bytes_of({0x20, 0x99, 0xCD, 0xAB}), {{0xABCD, 0x20, 0x99, ht::extended, pt::u16}}},
        {"extended without payload", bytes_of({0x23, 0x05}), {{0, 0x23, 0x05, ht::extended, pt::none}}},
        {"address then end",
         bytes_of({0xB0, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x00, 0x01}),
         {{0x00FF800000001000, 0xB0, 0, ht::normal, pt::u64}, {0, 0x01, 0, ht::normal, pt::none}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut(c.stream, {}), c.packets);
        std::vector<std::size_t> every;
        // Positions 0 and size would only add an empty piece and repeat the uncut run. `every` is
        // complete, holding 1 to size - 1, only after the loop.
        for (std::size_t i = 1; i < c.stream.size(); ++i) {
            every.push_back(i);
            EXPECT_EQ(cut(c.stream, {i}), c.packets) << "split at " << i;
        }
        EXPECT_EQ(cut(c.stream, every), c.packets) << "byte by byte";
    }
}

TEST(spe_raw_decoder, cuts_a_long_stream_alike_whole_and_at_every_split)
{
    // Long enough that packets are cut at once in the middle and through the states at the end.
    const auto stream = bytes_of({0x71, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88,  // timestamp
                                  0x00,                                                  // padding
                                  0x42, 0x02,                                            // one-byte events
                                  0x99, 0x34, 0x12,                                      // two-byte counter
                                  0x65, 0x78, 0x56, 0x34, 0x12,                          // four-byte context
                                  0x20, 0x99, 0xCD, 0xAB,                                // extended, two bytes
                                  0x23, 0x05,                                            // extended, none
                                  0x21, 0xB1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // extended, eight
                                  0xB0, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0xFF, 0x00,  // address
                                  0x01,                                                  // end
                                  0x72, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // eight-byte events
                                  0x01});
    const std::vector<spe_packet_t> packets = {{0x8807060504030201, 0x71, 0, ht::normal, pt::u64},
                                               {0, 0x00, 0, ht::normal, pt::none},
                                               {0x02, 0x42, 0, ht::normal, pt::u8},
                                               {0x1234, 0x99, 0, ht::normal, pt::u16},
                                               {0x12345678, 0x65, 0, ht::normal, pt::u32},
                                               {0xABCD, 0x20, 0x99, ht::extended, pt::u16},
                                               {0, 0x23, 0x05, ht::extended, pt::none},
                                               {0x0102030405060708, 0x21, 0xB1, ht::extended, pt::u64},
                                               {0x00FF800000001000, 0xB0, 0, ht::normal, pt::u64},
                                               {0, 0x01, 0, ht::normal, pt::none},
                                               {0x8877665544332211, 0x72, 0, ht::normal, pt::u64},
                                               {0, 0x01, 0, ht::normal, pt::none}};
    // Two END packets are in the stream, so even the uncut run takes two feeds: the first uses 46
    // bytes, the second the last 10.
    EXPECT_EQ(cut(stream, {}), packets);
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < stream.size(); ++i) {
        every.push_back(i);
        EXPECT_EQ(cut(stream, {i}), packets) << "split at " << i;
    }
    EXPECT_EQ(cut(stream, every), packets) << "byte by byte";

    // A second extended prefix is refused in the middle of a span too.
    auto broken = stream;
    // Offset 20 holds the prefix 0x20 and offset 21 its second header 0x99, which now becomes
    // another prefix.
    broken[21] = std::byte{0x21};
    recording_processor_t processor;
    spe_raw_decoder_t decoder(processor);
    std::span<const std::byte> rest(broken);
    try {
        while (!rest.empty()) {
            rest = rest.subspan(decoder.feed(rest).consumed);
        }
        FAIL() << "no exception";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_spe_byte_sequence));
    }
    // Timestamp, padding, events, counter and context; the failure does not take back packets
    // already handed over.
    EXPECT_EQ(processor.packets.size(), 5u) << "the packets before the broken one";
}

TEST(spe_raw_decoder, steps_over_padding_for_a_processor_that_ignores_it)
{
    // Padding before, between and after packets; a 0x00 after an extended prefix is a header.
    const auto stream = bytes_of({0x00, 0x42, 0x02, 0x00, 0x00, 0x20, 0x00, 0x00, 0x99, 0x34, 0x12, 0x00, 0x01});
    // Of the 13 bytes, the zeros at offsets 0, 3, 4, 7 and 11 are padding and account for the five
    // extra packets below; the zero at 6 is the second header after 0x20.
    const std::vector<spe_packet_t> kept = {{0x02, 0x42, 0, ht::normal, pt::u8},
                                            {0, 0x20, 0x00, ht::extended, pt::none},
                                            {0x1234, 0x99, 0, ht::normal, pt::u16},
                                            {0, 0x01, 0, ht::normal, pt::none}};
    EXPECT_EQ(cut(stream, {}).size(), kept.size() + 5) << "a plain processor gets every padding byte";
    EXPECT_EQ(cut<padding_ignoring_recorder_t>(stream, {}), kept);
    // A split at 6 starts a span with the zero that belongs to 0x20, so the decoder has to
    // remember the pending prefix instead of skipping that byte.
    for (std::size_t i = 1; i < stream.size(); ++i) {
        EXPECT_EQ(cut<padding_ignoring_recorder_t>(stream, {i}), kept) << "split at " << i;
    }

    // The record still ends at its END byte, after the padding before it.
    padding_ignoring_recorder_t processor;
    spe_raw_decoder_t decoder(processor);
    // No packet before the last ends a record, so one call uses all 13 bytes, skipped padding
    // included.
    const auto result = decoder.feed(stream);
    EXPECT_TRUE(result.record_completed);
    EXPECT_EQ(result.consumed, stream.size());
}

TEST(spe_raw_decoder, steps_over_long_padding_runs_to_the_next_packet_wherever_the_spans_end)
{
    // Runs shorter than, as long as and longer than a word, between packets and at the end; the
    // packets a plain processor gets, without its padding, are what the other must get.
    std::vector<std::byte> stream;
    for (const std::size_t run : {1u, 7u, 8u, 9u, 16u, 23u}) {
        stream.insert(stream.end(), run, std::byte{0x00});
        // A counter of 0x1234 and events of 5. Neither packet contains a zero byte, so each zero
        // in the stream is padding and the filter on header 0x00 below removes exactly that.
        for (const unsigned b : {0x99u, 0x34u, 0x12u, 0x42u, 0x05u}) {
            stream.push_back(static_cast<std::byte>(b));
        }
    }
    // No packet follows these zeros, so stepping over them has to stop at the end of the span.
    stream.insert(stream.end(), 13, std::byte{0x00});
    std::vector<spe_packet_t> kept;
    for (const spe_packet_t& packet : cut(stream, {})) {
        if (packet.header != 0x00) {
            kept.push_back(packet);
        }
    }
    // Two packets after each of the six runs; the count keeps the comparisons below from passing
    // against a short or empty list.
    ASSERT_EQ(kept.size(), 12u);
    EXPECT_EQ(cut<padding_ignoring_recorder_t>(stream, {}), kept);
    for (std::size_t i = 1; i < stream.size(); ++i) {
        EXPECT_EQ(cut<padding_ignoring_recorder_t>(stream, {i}), kept) << "split at " << i;
    }
}

TEST(spe_raw_decoder, assembles_a_timestamp_split_three_and_five_between_spans)
{
    const auto stream = bytes_of({0x71, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // The first piece holds the header and three payload bytes, which give 0x332211. The other
    // five go above them, so 0x44 lands at bit 24 and 0x88 in the top byte.
    const auto packets = cut(stream, {4});
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].payload, 0x8877665544332211u);
    EXPECT_EQ(packets[0].payload_type, pt::u64);
}

TEST(spe_raw_decoder, a_second_extended_prefix_is_codec_error_23)
{
    recording_processor_t processor;
    spe_raw_decoder_t decoder(processor);
    const auto stream = bytes_of({0x20, 0x21, 0x00});
    try {
        decoder.feed(stream);
        FAIL() << "no exception";
    }
    catch (const codec_exception_t& e) {
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_spe_byte_sequence));
        // The bare message of the code, without the detail that the packet processor puts in front
        // of it.
        EXPECT_STREQ(e.what(), "Invalid SPE byte sequence was received");
    }
    // A prefix alone is not a packet, so nothing was handed over before the throw.
    EXPECT_TRUE(processor.packets.empty());
}

TEST(spe_raw_decoder, stops_after_the_packet_that_completes_a_record)
{
    recording_processor_t processor;
    spe_raw_decoder_t decoder(processor);
    const auto stream = bytes_of({0x42, 0x01, 0x01, 0x00, 0x42, 0x02, 0x01});
    auto result = decoder.feed(stream);
    // Two bytes of events and the END byte; the 0x01 at offset 1 is payload and ends nothing.
    EXPECT_EQ(result.consumed, 3u);
    EXPECT_TRUE(result.record_completed);
    result = decoder.feed(std::span(stream).subspan(3));
    // Padding, events and END take 1 + 2 + 1 bytes; these three packets and the two from the first
    // call make five.
    EXPECT_EQ(result.consumed, 4u);
    EXPECT_TRUE(result.record_completed);
    EXPECT_EQ(processor.packets.size(), 5u);
}

TEST(spe_raw_decoder, reset_drops_a_packet_cut_short)
{
    recording_processor_t processor;
    spe_raw_decoder_t decoder(processor);
    // Header 0x71 needs eight payload bytes and gets two, so the packet stays open in the decoder.
    const auto head = bytes_of({0x71, 0x01, 0x02});
    EXPECT_FALSE(decoder.feed(head).record_completed);
    // Without this, 0x42 and 0x07 would be taken as the third and fourth payload bytes and no
    // packet would come out.
    decoder.reset();
    const auto next = bytes_of({0x42, 0x07});
    decoder.feed(next);
    ASSERT_EQ(processor.packets.size(), 1u);
    EXPECT_EQ(processor.packets[0], (spe_packet_t{0x07, 0x42, 0, ht::normal, pt::u8}));
}

}
}
