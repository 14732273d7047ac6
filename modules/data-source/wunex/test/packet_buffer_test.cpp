/*
 * Feeds byte streams into packet_buffer_t in pieces of various sizes and checks which packets
 * reach the consumer. A builder assembles the raw stream, packets_of cuts it and pushes the parts
 * in order, and a recording consumer turns each delivered packet into a line of text. The consumer
 * also steers the buffer: it supplies the byte order for the headers and can end the stream
 * through its return value. The expected result must not depend on where the cuts fall, since the
 * buffer keeps incomplete bytes between pushes.
 */
#include "data-source/wunex/encapsulation/packet_buffer.hpp"

#include "core/assertion_failure.hpp"
#include "test_support/largest_allocation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ds::wunex::encapsulation {
namespace {

/// Header words and payload bytes in either byte order.
struct bytes_t {
    std::vector<std::byte> data;

    // Little-endian emits shift 0 first, big-endian shift 24, so the value 1 becomes 1 0 0 0 or 0
    // 0 0 1. The cast to std::byte keeps just the low eight bits of the shifted value.
    bytes_t& u32(std::uint32_t value, byte_order_t order = byte_order_t::little_endian)
    {
        for (int i = 0; i < 4; ++i) {
            const int shift = order == byte_order_t::little_endian ? 8 * i : 8 * (3 - i);
            data.push_back(static_cast<std::byte>(value >> shift));
        }
        return *this;
    }
    bytes_t& fill(std::size_t count, std::uint8_t value)
    {
        data.insert(data.end(), count, static_cast<std::byte>(value));
        return *this;
    }
};

/// Records every packet as "identifier/length/sequence:payload size:first payload byte".
class recording_consumer_t final : public wunex_packet_consumer_t {
public:
    [[nodiscard]] byte_order_t byte_order() const override { return order; }

    bool consume(const packet_header_t& header, std::span<const std::byte> payload) override
    {
        // The length is printed as the raw word, flag included, whereas the payload size is what
        // the buffer really handed over. For a numbered packet the two differ by the flag and the
        // four bytes of the number.
        std::string line = std::to_string(header.identifier()) + "/" + std::to_string(header.length) + "/"
                           + std::to_string(header.sequence_number) + ":" + std::to_string(payload.size());
        if (!payload.empty()) {
            line += ":" + std::to_string(static_cast<unsigned>(payload.front()));
        }
        packets.push_back(line);
        // Returning true tells the buffer to drop the rest of the stream. With stop_after at 0 the
        // consumer never asks for that.
        return stop_after != 0 && packets.size() == stop_after;
    }

    byte_order_t order = byte_order_t::little_endian;
    std::size_t stop_after = 0;
    std::vector<std::string> packets;
};

// The bits from 26 upwards separate the two kinds of packet here; low bits may vary, as in the
// identifier `timeline | 5` below.
constexpr std::uint32_t timeline = 1u << 26;
constexpr std::uint32_t image = 2u << 26;

/// The stream in frames cut at the given offsets.
std::vector<std::string> packets_of(const std::vector<std::byte>& stream, const std::vector<std::size_t>& cuts,
                                    recording_consumer_t consumer = {})
{
    packet_buffer_t buffer;
    std::size_t start = 0;
    // Cuts are absolute offsets and must ascend without passing the end of the stream, because
    // subspan does not check its range. No cuts means a single push of everything.
    for (std::size_t cut : cuts) {
        buffer.push(std::span(stream).subspan(start, cut - start), consumer);
        start = cut;
    }
    buffer.push(std::span(stream).subspan(start), consumer);
    return consumer.packets;
}

TEST(packet_buffer, a_packet_cut_in_its_header_sequence_number_and_payload_arrives_once_whole)
{
    // A sequence-numbered timeline packet of 6 payload bytes between two plain ones.
    const std::vector<std::byte> stream = bytes_t()
                                              .u32(timeline)
                                              .u32(2)
                                              .fill(2, 7)
                                              .u32(timeline | 5)
                                              .u32(sequence_numbered_flag | 10)
                                              .u32(99)
                                              .fill(6, 8)
                                              .u32(timeline)
                                              .u32(0)
                                              .data;
    // The second packet's length counts the sequence number: 10 is 4 bytes of number plus 6 of
    // payload, hence the 6 after the colon.
    const std::vector<std::string> expected{std::to_string(timeline) + "/2/0:2:7",
                                            std::to_string(timeline | 5) + "/" + std::to_string(sequence_numbered_flag | 10)
                                                + "/99:6:8",
                                            std::to_string(timeline) + "/0/0:0"};
    // The packets start at offsets 0, 10 and 28. In the second one the header ends at 18 and the
    // number at 22, so the cuts 13, 20 and 25 below hit the identifier, the number and the
    // payload.
    EXPECT_EQ(packets_of(stream, {}), expected);
    // Cuts inside the second packet's header words, its sequence number and its payload.
    EXPECT_EQ(packets_of(stream, {13, 20, 25}), expected);
    // Cuts at 1 to 35 split the 36 bytes into single-byte pushes, which covers every possible
    // boundary.
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < stream.size(); ++i) {
        every_byte.push_back(i);
    }
    EXPECT_EQ(packets_of(stream, every_byte), expected);
}

TEST(packet_buffer, sequence_numbered_length_must_hold_the_number)
{
    // Length 4 is the smallest valid one with the flag set: the number uses it up and the payload
    // is empty.
    const std::vector<std::byte> empty_payload = bytes_t().u32(timeline).u32(sequence_numbered_flag | 4).u32(3).data;
    EXPECT_EQ(packets_of(empty_payload, {}),
              std::vector<std::string>{std::to_string(timeline) + "/" + std::to_string(sequence_numbered_flag | 4) + "/3:0"});

    const std::vector<std::byte> too_short = bytes_t().u32(timeline).u32(sequence_numbered_flag | 3).u32(3).data;
    // Until the sequence number is there, the packet waits.
    recording_consumer_t consumer;
    packet_buffer_t buffer;
    // Ten bytes are the complete header and half of the number. The bad length is already
    // readable, but it is checked only when all 12 bytes are present, so this push just keeps
    // them.
    buffer.push(std::span(too_short).first(10), consumer);
    EXPECT_EQ(buffer.kept_size(), 10u);
    try {
        buffer.push(std::span(too_short).subspan(10), consumer);
        FAIL() << "a length of 3 cannot hold the sequence number";
    } catch (const assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "(length & length_mask) >= seqno_size_bytes");
    }
}

TEST(packet_buffer, images_take_the_whole_length_word_without_sequence_number)
{
    // Bit 24 set: 0x1000004 bytes follow, not 0 bytes and a sequence number.
    const std::uint32_t length = sequence_numbered_flag | 4;
    bytes_t stream;
    // Were the flag honoured for images, the packet would end after four bytes and the remaining
    // ones would be read as headers. The timeline packet behind the image shows that reading
    // resumes at the right byte.
    stream.u32(image).u32(length).fill(length, 1).u32(timeline).u32(1).fill(1, 2);
    EXPECT_EQ(packets_of(stream.data, {100, 5000}),
              (std::vector<std::string>{std::to_string(image) + "/" + std::to_string(length) + "/0:"
                                            + std::to_string(length) + ":1",
                                        std::to_string(timeline) + "/1/0:1:2"}));
}

TEST(packet_buffer, headers_are_read_in_the_consumers_byte_order)
{
    const std::vector<std::byte> stream =
        bytes_t().u32(timeline, byte_order_t::big_endian).u32(1, byte_order_t::big_endian).fill(1, 5).data;
    recording_consumer_t big_endian;
    big_endian.order = byte_order_t::big_endian;
    // The cut at 3 falls inside the identifier, so the byte order has to be applied after the word
    // is joined. Read as little-endian, the length 1 would be 0x01000000 and the packet would
    // never complete.
    EXPECT_EQ(packets_of(stream, {3}, big_endian), std::vector<std::string>{std::to_string(timeline) + "/1/0:1:5"});
}

TEST(packet_buffer, a_consumer_that_drops_the_stream_stops_the_buffer_for_good)
{
    const std::vector<std::byte> stream =
        bytes_t().u32(timeline).u32(1).fill(1, 1).u32(timeline).u32(1).fill(1, 2).u32(timeline).u32(1).data;
    recording_consumer_t consumer;
    consumer.stop_after = 1;
    packet_buffer_t buffer;
    // The first push leaves half a header in the buffer, so the stop happens while kept bytes
    // exist. The second push also carries later packets, which must be discarded together with
    // them.
    buffer.push(std::span(stream).first(4), consumer);
    buffer.push(std::span(stream).subspan(4), consumer);
    EXPECT_TRUE(buffer.stopped());
    EXPECT_EQ(buffer.kept_size(), 0u);
    // A stopped buffer ignores even a stream that is well formed from its start; nothing is
    // delivered or kept.
    buffer.push(stream, consumer);
    EXPECT_EQ(consumer.packets, std::vector<std::string>{std::to_string(timeline) + "/1/0:1:1"});
}

TEST(packet_buffer, a_hostile_image_length_waits_for_bytes_without_allocating_them)
{
    // An image of 0xFFFFFFFF bytes announced, a few bytes of it, and the end of the stream.
    const std::vector<std::byte> stream = bytes_t().u32(image).u32(0xFFFFFFFFu).fill(5, 3).data;
    // The 13 bytes arrive once as a whole and once singly, because both ways of pushing could
    // reserve memory from the announced length.
    for (const std::size_t step : {stream.size(), std::size_t{1}}) {
        recording_consumer_t consumer;
        packet_buffer_t buffer;
        const corvane::test::largest_allocation_t largest;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            buffer.push(std::span(stream).subspan(at, std::min(step, stream.size() - at)), consumer);
        }
        // The bound is far above the 13 bytes received and far below the announced size, so
        // reserving by the header would exceed it.
        EXPECT_LT(largest.bytes(), 4096u);
        EXPECT_TRUE(consumer.packets.empty());
        EXPECT_EQ(buffer.kept_size(), stream.size());
    }
}

}
}
