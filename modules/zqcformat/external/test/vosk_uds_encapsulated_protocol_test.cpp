/*
 * Builds Vosk packet streams with a packet writer, runs them through the protocol decoder and
 * compares the text that recording sinks collect. Pass two yields counters, annotations and
 * warnings; several tests also run the same bytes through pass one, which yields time bounds and
 * the untimed flag. Packet order matters: the stream header settles version, byte order and thread
 * for what follows, and counter names have to be declared before their values can be reported.
 * Where the outcome is decoder state rather than output, the tests call consume directly and
 * inspect the visitor.
 */
#include "zqcformat/external/vosk_uds_encapsulated_protocol.hpp"

#include "gpu_counter_properties.hpp"
#include "test_support/capture/wunex_packet_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test_support::channels::feed;
using test_support::channels::record;
using test_support::channels::stream_bytes;

// Capture keys differ on purpose from the ids 1 and 2 used in the packets, so a decoder that
// reported the packet id instead of the key would fail.
constexpr std::uint32_t gpu_active_key = 40;
constexpr std::uint32_t js0_jobs_key = 41;
constexpr std::uint32_t thread = 2001;

const testing::gpu_counter_properties_t& gpu_counters()
{
    // Static, so the counter table is built once and outlives each protocol that is given its
    // properties.
    static const testing::gpu_counter_properties_t counters(
        test::gpu_counters_t{{{gpu_active_key, "GPU_ACTIVE"}, {js0_jobs_key, "JS0_JOBS"}}, 50});
    return counters;
}

template <class Sink>
std::unique_ptr<vosk_uds_encapsulated_protocol_t<Sink>> make_protocol(Sink& sink)
{
    // Each protocol gets a new generator, so no state carries over between runs. The sink must
    // outlive the protocol, which writes to it during consume.
    return std::make_unique<vosk_uds_encapsulated_protocol_t<Sink>>(
        sink, gpu_counters().properties(), std::make_shared<opencl::opencl_cam_generator_t<Sink>>());
}

const test_support::channels::pass_one_factory_t pass_one = [](pass_one_sink_t& sink) {
    return std::unique_ptr<pass_two::external_protocol_processor_t>(make_protocol(sink));
};
const test_support::channels::pass_two_factory_t pass_two = [](pass_two_sink_t& sink) {
    return std::unique_ptr<pass_two::external_protocol_processor_t>(make_protocol(sink));
};

// Fills in just the thread and the compatibility word and leaves the other fields at their
// defaults. The word comes in two forms: canonical, with the major version from bit 22 up (5u <<
// 22 is major 5), and old-style, a small plain number such as 3.
test::wunex_stream_header_t header_of(std::uint32_t compatibility)
{
    test::wunex_stream_header_t header;
    header.thread_id = thread;
    header.compatibility = compatibility;
    return header;
}

/// The event's value field is unsigned: a negative value prints in two's complement.
std::string counter(std::uint64_t time, std::uint32_t key, std::int64_t value)
{
    // For time 200, key 40 and value -1 the line ends in "task=2001 counter=capture:40
    // value=18446744073709551615".
    return "counter " + std::to_string(time) + " core=- task=" + std::to_string(thread) + " counter=capture:"
           + std::to_string(key) + " value=" + std::to_string(static_cast<std::uint64_t>(value));
}

// The first report after a declaration is 0 whatever the packet holds; later ones are the raw
// 32-bit value read as signed, not a difference. Id 2 goes 7, 8, 9 and reports 0, 8, 9, while id 1
// sends 0xFFFFFFFF and reports -1, then falls back to 0 at time 300 because it was declared again.
// Lines do not follow packet order: id 2 comes first at time 100, yet GPU_ACTIVE is printed first.
TEST(vosk_uds_encapsulated_protocol, hardware_counters_start_at_zero_and_later_values_are_signed)
{
    test::wunex_packet_writer_t w;
    w.stream_header(header_of(5u << 22))
        .counter_names({{1, test::gpu_driver_counter_name("GPU_ACTIVE")}, {2, test::gpu_driver_counter_name("JS0_JOBS")},
                        {3, "M52_NOT_CONFIGURED"}})
        // A repeated id keeps its later value; id 3 and the undeclared id 9 report nothing.
        .hw_counters(100, {{2, 7}, {1, 5}, {9, 1}, {3, 4}, {1, 6}}, 11)
        .hw_counters(200, {{1, 0xFFFFFFFFu}, {2, 8}})
        // A second declaration of id 1 starts it over; a name the capture lacks leaves id 2 as it was.
        .counter_names({{1, test::gpu_driver_counter_name("GPU_ACTIVE")}, {2, "M52_NOT_CONFIGURED"}})
        .hw_counters(300, {{1, 12}, {2, 9}})
        // Only ids never matched: no time is reported either.
        .hw_counters(400, {{3, 1}, {9, 1}});
    const std::vector<std::byte> stream = stream_bytes(w.bytes());
    EXPECT_EQ(feed(pass_two, stream),
              (std::vector<std::string>{counter(100, gpu_active_key, 0), counter(100, js0_jobs_key, 0),
                                        counter(200, gpu_active_key, -1), counter(200, js0_jobs_key, 8),
                                        counter(300, gpu_active_key, 0), counter(300, js0_jobs_key, 9)}));
    // The upper bound is 300, not 400: pass one has to skip the same packets as pass two, or its
    // bounds would cover times that have no output.
    EXPECT_EQ(feed(pass_one, stream), std::vector<std::string>{"end bounds=4:100..4:300 untimed_output=0"});
}

// A plain 5 is refused although major 5 is the highest supported, because the old-style form does
// not reach that far. The message shows the whole compatibility word, so major 6 appears as
// 25165824, but just the major part of version A, so 2u << 22 appears as 2.
TEST(vosk_uds_encapsulated_protocol, a_rejected_stream_header_warns_and_drops_the_rest_of_the_stream)
{
    struct case_t {
        std::string name;
        test::wunex_stream_header_t header;
        std::string supported_and_received;
    };
    std::vector<case_t> cases{{"plain 5", header_of(5), "5 but received 5"},
                              {"major 6", header_of(6u << 22), "5 but received " + std::to_string(6u << 22)},
                              {"version A major 2", header_of(5u << 22), "1 but received 2"},
                              {"version B major 0", header_of(3), "1 but received 0"}};
    // These two headers carry compatibility words that are accepted elsewhere, so the refusal can
    // come from version A or version B alone.
    cases[2].header.version_a = 2u << 22;
    cases[3].header.version_b = 0;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::wunex_packet_writer_t w;
        // The second header would be accepted at the start of a stream. After a refusal it must
        // not revive decoding, so neither counter packet may add a line or a second warning.
        w.stream_header(c.header)
            .counter_names({{1, test::gpu_driver_counter_name("GPU_ACTIVE")}})
            .hw_counters(100, {{1, 5}})
            .stream_header(header_of(5u << 22))
            .hw_counters(200, {{1, 6}});
        const std::vector<std::byte> stream = stream_bytes(w.bytes());
        EXPECT_EQ(feed(pass_two, stream),
                  std::vector<std::string>{"add_warning title=\"Protocol Error\" category=pellux_protocol severity=high "
                                           "text=\"Discarding Vosk Paskel data, the highest supported compatibility "
                                           "tiebreak is "
                                           + c.supported_and_received
                                           + ". To resolve, please upgrade to the latest version of Corvane.\""});
        // The warning has no time of its own, so pass one marks untimed output and leaves the
        // bounds empty.
        EXPECT_EQ(feed(pass_one, stream), std::vector<std::string>{"end bounds=- untimed_output=1"});
    }
}

// Both forms end up in one layout: the visitor keeps the major version from bit 22 up, so
// old-style 3 reads back as 3 and 5u << 22 | 7 as 5, with the minor 7 dropped. The generator
// switches to the new argument order above version 1, so 0 and 1 keep the old one.
TEST(vosk_uds_encapsulated_protocol, accepted_stream_headers_give_timeline_decoders_their_mapping_version)
{
    struct case_t {
        std::string name;
        test::wunex_stream_header_t header;
        std::uint32_t mapping_version;
    };
    test::wunex_stream_header_t without_table = header_of(0);
    without_table.offset_table = false;
    const std::vector<case_t> cases{{"no offset table", without_table, 0},
                                    {"old-style 1", header_of(1), 1},
                                    {"old-style 3", header_of(3), 3},
                                    {"canonical 5.7", header_of(5u << 22 | 7), 5}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::wunex_packet_writer_t w;
        w.stream_header(c.header).timeline(0, 0, "");
        const std::vector<std::byte> stream = stream_bytes(w.bytes());
        test_support::channels::recording_pass_two_sink_t sink;
        // Built by hand instead of through make_protocol, because the test needs its own pointer
        // to the generator to read new_argument_order afterwards.
        const auto generator = std::make_shared<opencl::opencl_cam_generator_t<pass_two_sink_t>>();
        vosk_uds_encapsulated_protocol_t<pass_two_sink_t> protocol(sink, gpu_counters().properties(), generator);
        protocol.consume(stream.data(), stream.size());
        EXPECT_EQ(protocol.visitor().compatibility_word >> 22, c.mapping_version);
        EXPECT_EQ(protocol.visitor().thread_id_word, thread);
        EXPECT_EQ(generator->new_argument_order, c.mapping_version > 1);
        EXPECT_TRUE(sink.lines.empty());
    }
}

TEST(vosk_uds_encapsulated_protocol, packets_with_reserved_bits_are_dropped_silently)
{
    test::wunex_packet_writer_t w;
    w.stream_header(header_of(5u << 22)).counter_names({{1, test::gpu_driver_counter_name("GPU_ACTIVE")}});
    // A stream header that would be refused, with a reserved byte of 1.
    test::wunex_packet_header_t reserved;
    // The payload is a header that would be refused with a warning, so reading it by mistake would
    // both add a line and silence the counter at the end.
    reserved.reserved = 1;
    w.packet(reserved, w.stream_header_payload(header_of(5)));
    // A hardware-counter packet whose length word carries reserved bit 25.
    test::wunex_packet_header_t reserved_length;
    reserved_length.family = test::wunex_hw_counter_family;
    const std::string values = w.hw_counters_payload(150, {{1, 3}});
    // The low bits still hold the true payload size, so the decoder can step over the packet and
    // find the next one.
    reserved_length.length_word = 0x2000000u | static_cast<std::uint32_t>(values.size());
    w.packet(reserved_length, values);
    // Control ids other than 0 and 2, images and counters of another stream or class.
    test::wunex_packet_header_t control_id_1;
    control_id_1.type = 1;
    w.packet(control_id_1, w.stream_header_payload(header_of(5)));
    test::wunex_packet_header_t other_stream;
    other_stream.family = test::wunex_hw_counter_family;
    other_stream.stream_id = 1;
    w.packet(other_stream, values);
    test::wunex_packet_header_t family_9;
    family_9.family = 9;
    w.packet(family_9, values);
    // Value 4 is reported as 0, which shows it is the first one accepted; had a packet at time 150
    // counted, there would be a line for 150 and a 4 here.
    w.hw_counters(200, {{1, 4}});
    const std::vector<std::byte> stream = stream_bytes(w.bytes());
    EXPECT_EQ(feed(pass_two, stream), std::vector<std::string>{counter(200, gpu_active_key, 0)});
}

TEST(vosk_uds_encapsulated_protocol, a_big_endian_stream_reads_every_later_packet_big_endian)
{
    test::wunex_packet_writer_t w(test::wunex_order_t::big);
    test::wunex_stream_header_t header = header_of(5u << 22);
    header.order = test::wunex_order_t::big;
    // Before any stream header, headers are read little-endian: the first header's length word
    // must read the same in both orders (0x00010100).
    const std::size_t rest = w.stream_header_payload(header).size() - header.texts[0].size();
    // The padding has to be in place before the header is written, since it is what brings the
    // payload to 0x00010100 bytes.
    header.texts[0] = std::string(0x00010100u - rest, 'x');
    // Ids and times are chosen to differ when their bytes are swapped: 0x0102 read little-endian
    // would be 0x0201, and the times would no longer match the expected lines.
    w.stream_header(header)
        .counter_names({{0x0102, test::gpu_driver_counter_name("JS0_JOBS")}})
        .hw_counters(0x0102030405, {{0x0102, 1}}, 0x01020304)
        .hw_counters(0x0102030406, {{0x0102, 0xFFFFFFFEu}});
    const std::vector<std::byte> stream = stream_bytes(w.bytes());
    EXPECT_EQ(record(pass_two, stream, {5, 0x00010100u + 3, 0x00010100u + 20}),
              (std::vector<std::string>{counter(0x0102030405, js0_jobs_key, 0), counter(0x0102030406, js0_jobs_key, -2)}));

    // Any other big-endian header under a little-endian reading has a length that does not fit.
    test::wunex_packet_writer_t short_header;
    test::wunex_stream_header_t small = header_of(5u << 22);
    small.order = test::wunex_order_t::big;
    short_header.stream_header(small);
    EXPECT_EQ(record(pass_two, stream_bytes(short_header.bytes())),
              std::vector<std::string>{"throw \"Invalid Vosk encapsulated data\""});
}

// The blob starts with the ASCII letters GPU1 and a little-endian 0x18, the 24 header bytes that
// follow. Then come width 640 (8002) and height 480 (E001), split from one word, the low byte 3 of
// 0x0103, and the four numbers. Image bytes are appended after that, so "ab" adds 6162 and leaves
// the size field at 24.
TEST(vosk_uds_encapsulated_protocol, an_image_becomes_a_visual_annotation_with_a_gpu1_blob)
{
    test::wunex_packet_writer_t w;
    w.stream_header(header_of(5u << 22));
    test::wunex_image_t exactly_32{600, 640u << 16 | 480u, 0x0103, {1, 2, 3, 4}, ""};
    w.image(exactly_32);
    exactly_32.image = "ab";
    exactly_32.timestamp = 610;
    w.image(exactly_32);
    const std::string header_hex = "47505531" "18000000" "8002" "E001" "03000000" "01000000" "02000000" "03000000"
                                   "04000000";
    const std::vector<std::byte> stream = stream_bytes(w.bytes());
    EXPECT_EQ(feed(pass_two, stream),
              (std::vector<std::string>{"annotation_visual 600 task=2001 text=\"\" image=" + header_hex,
                                        "annotation_visual 610 task=2001 text=\"\" image=" + header_hex + "6162"}));
    EXPECT_EQ(feed(pass_one, stream), std::vector<std::string>{"end bounds=4:600..4:610 untimed_output=0"});

    // Below 32 bytes the image header is cut.
    test::wunex_packet_writer_t cut;
    test::wunex_packet_header_t image;
    image.family = test::wunex_huge_family;
    cut.packet(image, std::string(31, '\0'));
    EXPECT_EQ(feed(pass_two, stream_bytes(cut.bytes())),
              std::vector<std::string>{"throw \"Invalid Vosk encapsulated data\""});
}

// Classes 0 and 1, types 0 to 2 and streams 0 and 1 are accepted, and the slot is class * 2 +
// stream: class 1, stream 1 gives 3. The type does not affect the slot. Slot -1 marks packets that
// must be refused with a warning.
TEST(vosk_uds_encapsulated_protocol, timeline_packets_go_to_the_slot_of_their_class_and_stream)
{
    struct case_t {
        std::uint8_t packet_class;
        std::uint8_t type;
        std::uint8_t stream_id;
        int slot;
    };
    const std::vector<case_t> cases{{0, 0, 0, 0}, {0, 1, 1, 1}, {1, 2, 0, 2}, {1, 0, 1, 3},
                                    {2, 0, 0, -1}, {0, 3, 0, -1}, {0, 0, 2, -1}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.packet_class) + "/" + std::to_string(c.type) + "/" + std::to_string(c.stream_id));
        test::wunex_packet_writer_t w;
        // The writer takes the stream before the type, unlike the field order of case_t.
        w.stream_header(header_of(5u << 22)).timeline(c.packet_class, c.stream_id, "", c.type);
        const std::vector<std::byte> stream = stream_bytes(w.bytes());
        test_support::channels::recording_pass_two_sink_t sink;
        const auto protocol = make_protocol<pass_two_sink_t>(sink);
        protocol->consume(stream.data(), stream.size());
        for (int slot = 0; slot < 4; ++slot) {
            // For a refused packet slot -1 equals no index, so all four slots have to stay null.
            EXPECT_EQ(protocol->visitor().timeline_slots[static_cast<std::size_t>(slot)] != nullptr, slot == c.slot)
                << "slot " << slot;
        }
        EXPECT_EQ(protocol->visitor().activity_parser != nullptr, c.slot >= 0);
        const std::vector<std::string> warning{
            "add_warning title=\"Protocol Error\" category=pellux_protocol severity=high "
            "text=\"Discarding unrecognized Vosk Paskel streams\""};
        EXPECT_EQ(sink.lines, c.slot < 0 ? warning : std::vector<std::string>{});
        if (c.slot < 0) {
            EXPECT_EQ(feed(pass_one, stream), std::vector<std::string>{"end bounds=- untimed_output=1"});
        }
    }
}

}
}
