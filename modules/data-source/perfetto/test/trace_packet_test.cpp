/*
 * Calls decode_trace_packet on single packets, without the framing of a stream, and checks what it
 * keeps, skips and refuses. Accepted packets are compared as describe() text or by their fields;
 * refused ones must throw codec_exception_t with the same code and message.
 */
#include "data-source/perfetto/trace_packet.hpp"

#include "core/codec_error.hpp"
#include "packet_description.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::ds::perfetto {
namespace {

using testing::bytes_of;
using testing::describe;

TEST(decode_trace_packet, skips_unknown_fields_and_fields_of_another_wire_type)
{
    // The tags 0x40 and 0x41 both name field 8, with wire types 0 and 1. The second must be
    // skipped with its eight bytes and must not overwrite the timestamp 5.
    const std::vector<std::byte> packet = bytes_of({
        0x40, 0x05,                                      // timestamp 5
        0xC0, 0x3E, 0x01,                                // field 1000, varint
        0x9A, 0x06, 0x02, 'a', 'b',                      // field 99, two bytes
        0x41, 1, 2, 3, 4, 5, 6, 7, 8,                    // field 8 again, as a fixed 64-bit value
        0xAA, 0x03, 0x05, 0x08, 0x07, 0xF8, 0x01, 0x02,  // render stage: event 7, field 31
        0x50, 0x03,                                      // sequence 3
    });
    EXPECT_EQ(describe(decode_trace_packet(packet)), "timestamp=5 sequence=3 stage{event=7}");
}

TEST(decode_trace_packet, keeps_a_queue_name_as_its_bytes_whatever_their_encoding)
{
    // interned_data { gpu_queues { name: "\xFF" "A" } }
    const std::vector<std::byte> packet = bytes_of({0x62, 0x07, 0xC2, 0x01, 0x04, 0x12, 0x02, 0xFF, 0x41});
    const trace_packet_t decoded = decode_trace_packet(packet);
    ASSERT_TRUE(decoded.interned_data);
    ASSERT_EQ(decoded.interned_data->gpu_queues.size(), 1u);
    // The literal is split because \xFFA would be read as one hex escape. A 0xFF byte is never
    // valid UTF-8, so a decoder that checked the encoding would fail here.
    EXPECT_EQ(decoded.interned_data->gpu_queues[0].name, std::optional<std::string>("\xFF" "A"));
}

TEST(decode_trace_packet, refuses_bytes_that_are_no_packet)
{
    struct case_t {
        const char* name;
        std::vector<std::byte> bytes;
    };
    // The two nested cases differ in where the damage lies: 62 05 announces five bytes where one
    // follows, while 62 02 BA 01 has a correct outer length and an inner tag without the length it
    // needs.
    const std::vector<case_t> cases = {
        {"wire type 7", bytes_of({0x0F, 0x00})},
        {"field number 0", bytes_of({0x00, 0x01})},
        {"varint cut short", bytes_of({0x40, 0x80})},
        {"nested message longer than the packet", bytes_of({0x62, 0x05, 0x00})},
        {"damaged nested message", bytes_of({0x62, 0x02, 0xBA, 0x01})},
        {"end of a group never opened", bytes_of({0x0C})},
    };
    for (const case_t& c : cases) {
        try {
            decode_trace_packet(c.bytes);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_perfetto_trace)) << c.name;
            EXPECT_EQ(std::string(e.what()), "failed to parse message: An invalid Perfetto Trace message was received")
                << c.name;
        }
    }
}

}
}
