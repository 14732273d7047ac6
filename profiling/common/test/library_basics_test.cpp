/*
 * Checks three small building blocks on their own: the exception text, the error line on standard
 * output, and the packet's header fields and payload ownership.
 */
#include "qelt/pipe/log.hpp"
#include "qelt/pipe/packet.hpp"
#include "qelt/pipe/profiling_exception.hpp"
#include "test_packets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qelt::pipe::test {
namespace {

TEST(profiling_exception, text_with_and_without_a_location)
{
    EXPECT_STREQ(ProfilingException("Error plain").what(), "Error plain");
    EXPECT_STREQ(ProfilingException("Error placed", Location{"ReadThing", "lib/src/thing.cpp", 71}).what(),
                 "Error placed at function ReadThing [lib/src/thing.cpp:71]");
}

TEST(library_log, an_error_line_reaches_standard_output)
{
    EXPECT_EQ(StandardOutputOf([] { LogError("something [3] failed"); }), "Error: something [3] failed\n");
}

TEST(packet, header_fields_and_an_owned_payload)
{
    struct header_case_t {
        std::uint32_t header;
        std::uint32_t family;
        std::uint32_t id;
    };
    // The expected values put the family in the top 6 bits and the id in the next 10; the low 16
    // bits belong to neither. For 0x0402abcd, the word shifted right by 26 is 1 and 0x0402 & 0x3ff
    // is 2.
    for (const header_case_t& c : {header_case_t{0x04000000, 1, 0}, {0x0401ffff, 1, 1}, {0x0402abcd, 1, 2},
                                   {0xffffffff, 63, 1023}, {0x0000ffff, 0, 0}}) {
        const Packet packet = MakePacket(c.header, "");
        EXPECT_EQ(packet.GetPacketFamily(), c.family) << std::hex << c.header;
        EXPECT_EQ(packet.GetPacketId(), c.id) << std::hex << c.header;
    }

    std::string frame = "abcdef";
    Packet packet = MakePacket(0x04010000, frame);
    // Overwriting the source after construction shows that the packet holds a copy and not a view
    // of the frame.
    frame.assign("zzzzzz");
    ASSERT_EQ(packet.GetLength(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.GetData().data()), packet.GetData().size()), "abcdef");
    packet.ReleasePayload();
    EXPECT_EQ(packet.GetLength(), 0u);
    EXPECT_TRUE(packet.GetData().empty());
}

}
}
