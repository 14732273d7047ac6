// The test helpers' trace writer, which the capture writer's channels and benchmarks use, read
// back by the parser: both sides of the wire format written apart.

#include "test_support/capture/trace_packet_writer.hpp"

#include "data-source/perfetto/trace_packet_parser.hpp"
#include "packet_description.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace corvane::ds::perfetto {
namespace {

// The written bytes go through one parser as a single span and come back as describe() text, so a
// tag, length or value on which the two sides disagree shows up as a difference.
TEST(trace_packet_writer, writes_packets_the_parser_reads_back)
{
    test::trace_packet_writer_t w;
    w.clear_sequence(3, 1'000, {{1, 1200, 2}, {2, -1, 3}}, {{10, "fragment", std::nullopt}, {11, "cl", 2}});
    test::trace_packet_writer_t::render_stage_t stage;
    stage.event_id = 5;
    stage.duration = 300;
    stage.context = 2;
    stage.render_target_handle = 0x10000;
    // This is 2^56 + 16, printed as 72057594037927952 below, so both the top byte and the low bits
    // must survive.
    stage.render_pass_handle = 0x0100000000000010;
    stage.submission_id = 0xFFFFFFFF;
    stage.gpu_id = -1;
    stage.command_buffer_handle = 42;
    stage.hw_queue_iid = 11;
    // The second stage is left at its defaults: target, pass, gpu and buffer are then missing from
    // the expected text, while event, duration, context, submission and queue are still printed as
    // 0.
    w.render_stage(3, 2'000, stage).render_stage(4, 0xFFFFFFFFFFFFFFFF, {});
    EXPECT_EQ(w.packets(), 3u);

    std::vector<std::string> packets;
    trace_packet_parser_t parser;
    std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(w.bytes().data()), w.bytes().size());
    while (!rest.empty()) {
        auto result = parser.parse_next(rest);
        rest = result.rest;
        // A call may use up bytes without completing a packet.
        if (result.packet) {
            packets.push_back(testing::describe(*result.packet));
        }
    }
    // The values of flags, cleared and the default clock are not among the arguments given to
    // clear_sequence; the writer supplies them itself.
    EXPECT_EQ(packets, (std::vector<std::string>{
                           "timestamp=1000 sequence=3 interned{context{iid=1 pid=1200 api=2} context{iid=2 pid=-1 "
                           "api=3} queue{iid=10 name=fragment} queue{iid=11 name=cl category=2}} "
                           "flags=1 cleared=1 defaults{clock=5}",
                           "timestamp=2000 sequence=3 stage{event=5 duration=300 context=2 target=65536 "
                           "pass=72057594037927952 submission=4294967295 gpu=-1 buffer=42 queue=11}",
                           "timestamp=18446744073709551615 sequence=4 stage{event=0 duration=0 context=0 "
                           "submission=0 queue=0}",
                       }));
}

}
}
