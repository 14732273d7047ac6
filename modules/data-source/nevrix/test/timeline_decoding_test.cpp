/*
 * Sends one packet of encoded timeline messages through the real decoder into the consumer and
 * checks what is left after a message in the middle is refused. The messages before it must have
 * been drawn and kept in the model, and those after it must have had no effect.
 */
#include "recording_renderer.hpp"

#include "data-source/nevrix/timeline_event_consumer.hpp"

#include "core/codec_error.hpp"
#include "qelt/pipe/packet.hpp"
#include "qelt/pipe/timeline_capture_command_handler.hpp"
#include "test_support/capture/nevrix_packet_writer.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace corvane::ds::nevrix::testing {
namespace {

qelt::pipe::Packet message_packet(const std::string& payload)
{
    constexpr std::uint32_t family_1_identifier_1 = (1u << 26) | (1u << 16);
    // The span views the caller's characters, so the payload has to stay alive while the packet is
    // read.
    return {family_1_identifier_1, std::as_bytes(std::span(payload.data(), payload.size()))};
}

TEST(timeline_decoding, refused_content_leaves_the_decoder_with_the_messages_before_it_in_effect)
{
    recording_renderer_t renderer;
    timeline_event_consumer_t consumer(renderer);
    qelt::pipe::TimelineCaptureCommandHandler handler(1, 1, 0, consumer, 8);

    test::nevrix_message_writer_t messages;
    // Labels come first because the later messages refer to them by guid.
    messages.label(100, "type").label(101, "network").label(102, "name").label(103, "net");
    messages.label(104, "processId").label(105, "42").label(106, "start_of_life").event_class(107, 106);
    // Entity 1 gets the value of label 101 for the attribute of label 100, so its type is network.
    messages.relationship(test::nevrix_attribute, 200, 1, 101, 100);
    messages.relationship(test::nevrix_attribute, 201, 1, 103, 102);
    messages.relationship(test::nevrix_attribute, 202, 1, 105, 104);
    messages.event(100000, 9, 300).relationship(test::nevrix_life_event, 203, 1, 300, 107);
    // Names no label: refused, and the network of entity 2 after it is never made.
    messages.relationship(test::nevrix_attribute, 204, 1, 999, 102);
    messages.relationship(test::nevrix_attribute, 205, 2, 101, 100);

    std::string refusal;
    try {
        handler(message_packet(messages.payload()));
    }
    catch (const codec_exception_t& e) {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, "missing label: Invalid Nevrix timeline data was received");
    EXPECT_EQ(renderer.lines,
              (std::vector<std::string>{"define_view(42, 100000)", R"-(define_track(42, 100000, top, 1, "net"))-"}));
    // Entity 1 survives the refusal, while entity 2 shows that decoding stopped there.
    EXPECT_NE(consumer.model().find(1), nullptr);
    EXPECT_EQ(consumer.model().find(2), nullptr);
}

}
}
