/*
 * Runs byte streams from the Nevrix test writers through estate_nevrix_v1_t in both passes and
 * compares the recorded lines, the uids left in the machine state and the logged errors.
 * channel_passes_t makes a machine state and then the handler that works on it, for one pass at a
 * time. fixture_drawing() gives the lines expected for the whole fixture, while codec_error()
 * gives the log text for single frames that fail. The packet helpers put a metadata and a
 * directory packet ahead of the messages, since messages sent without accepted metadata are
 * refused.
 */
#include "zqcformat/external/estate_nevrix_v1.hpp"

#include "gpu_counter_properties.hpp"
#include "test_support/capture/byte_writer.hpp"
#include "test_support/capture/nevrix_capture_writer.hpp"
#include "test_support/capture/nevrix_entity_script.hpp"
#include "test_support/capture/nevrix_packet_writer.hpp"
#include "test_support/capture/nevrix_stream_writer.hpp"
#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"
#include "test_support/recording_log_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test::nevrix_capture_t;
using test_support::channels::stream_bytes;

const capture::detail::capture_xml_properties_t& no_counters()
{
    // Static because the function returns a reference into this object; with an ordinary local the
    // reference would dangle as soon as the function returned.
    static const testing::gpu_counter_properties_t counters(test::gpu_counters_t{{}, std::nullopt});
    return counters.properties();
}

/// Both passes of one channel, each over a machine state of its own that lives until the pass's
/// next run, so that its uids can be read after the pass.
struct channel_passes_t {
    std::unique_ptr<external_machine_state_t<pass_one_sink_t>> one;
    std::unique_ptr<external_machine_state_t<pass_two_sink_t>> two;

    // The lambdas capture this, so the struct must stay where it is and outlive the handlers it
    // returned. Moving or copying it would leave them filling the old object.
    test_support::channels::channel_handlers_t handlers()
    {
        test_support::channels::channel_handlers_t h;
        h.pass_one = [this](pass_one_sink_t& sink) {
            // The machine state is made first because the handler on the next line works on it by
            // reference. A second run replaces the state, so a handler from an earlier run must
            // not be used after this point.
            one = std::make_unique<external_machine_state_t<pass_one_sink_t>>(no_counters());
            return std::make_unique<estate_nevrix_v1_t<pass_one_sink_t>>(*one, sink);
        };
        h.pass_two = [this](pass_two_sink_t& sink) {
            two = std::make_unique<external_machine_state_t<pass_two_sink_t>>(no_counters());
            return std::make_unique<estate_nevrix_v1_t<pass_two_sink_t>>(*two, sink);
        };
        // Valid only once the pass has been started: until pass_one has run, one is null and must
        // not be dereferenced. The same holds for two and pass_two.
        h.pass_one_uids = [this] { return test_support::channels::machine_uids(*one); };
        h.pass_two_uids = [this] { return test_support::channels::machine_uids(*two); };
        return h;
    }
};

// Carries no time, unlike the drawing lines. It is expected at most once per pass, however many
// frames fail.
const std::string channel_warning = "add_warning title=\"Nevrix Timeline\" category=annotate severity=high "
                                    "text=\"Invalid Nevrix timeline data found. Timeline may not be rendered correctly.\"";

std::string error_line(const std::string& what)
{
    return "Error parsing Nevrix timeline packet: [" + what + "]";
}

// Wraps the decoder's context twice: "invalid packet type" becomes "Error parsing Nevrix timeline
// packet: [invalid packet type: Invalid Nevrix timeline data was received]". Errors raised inside
// the directory library end differently and cannot be compared with this.
std::string codec_error(const std::string& context)
{
    return error_line(context + ": Invalid Nevrix timeline data was received");
}

/// The fixture's drawing in pass two, its times counted from t0; `after_failure` is put where
/// the bad frames stand, when there are any.
std::vector<std::string> fixture_drawing(const std::vector<std::string>& after_failure = {})
{
    std::vector<std::string> lines = {
        "cam_view_definition 100 task=42 view_uid=9999 name=\"Nevrix timeline\"",
        "cam_track_definition 100 task=42 view_uid=9999 track_uid=1 parent_track_uid=4294967295 name=\"mobilenet\"",
        "cam_track_definition 100 task=42 view_uid=9999 track_uid=2 parent_track_uid=1 name=\"A\"",
        "cam_track_definition 100 task=42 view_uid=9999 track_uid=3 parent_track_uid=1 name=\"B\"",
        "cam_track_definition 100 task=42 view_uid=9999 track_uid=4 parent_track_uid=2 name=\"workload:CpuRef\"",
        "cam_track_definition 100 task=42 view_uid=9999 track_uid=5 parent_track_uid=3 name=\"workload:GpuAcc\"",
        "cam_job_start 200 view_uid=9999 job_uid=1 track_uid=1 colour=0x00000000 task=42 name=\"inference(41)\" "
        "label=\"\"",
    };
    // The extra lines land between the inference's start at 200 and the first workload's start at
    // 300. The comparison is by position, so moving this insert would fail the case with bad
    // frames.
    lines.insert(lines.end(), after_failure.begin(), after_failure.end());
    // The order is that of emission, not of time: the inference stops at 700 before the layer job
    // of 300 is written. Layer jobs come out whole, with a duration (300 + 100 = 400), while
    // workload jobs are started and stopped. Workload job 2 starts before layer job 4 has been
    // written, so its link to 4 follows in a separate cam_job_dependencies line.
    const std::vector<std::string> rest = {
        "cam_job_start 300 view_uid=9999 job_uid=2 track_uid=4 colour=0x00000000 task=42 name=\"execution(48)\" "
        "label=\"\"",
        "cam_job_start 450 view_uid=9999 job_uid=3 track_uid=5 colour=0x00000000 task=42 name=\"execution(59)\" "
        "label=\"\"",
        "cam_job_stop 700 view_uid=9999 job_uid=1 task=42",
        "cam_job 300 view_uid=9999 job_uid=4 track_uid=2 duration=100 colour=0x00000000 value=4294967295 task=42 "
        "name=\"Job of layer:A\" label=\"\" dependencies=[1]",
        "cam_job_dependencies 400 view_uid=9999 job_uid=2 value=4 task=42 dependencies=[]",
        "cam_job_stop 400 view_uid=9999 job_uid=2 task=42",
        "cam_job 450 view_uid=9999 job_uid=5 track_uid=3 duration=150 colour=0x00000000 value=4294967295 task=42 "
        "name=\"Job of layer:B\" label=\"\" dependencies=[1,4]",
        "cam_job_dependencies 600 view_uid=9999 job_uid=3 value=5 task=42 dependencies=[]",
        "cam_job_stop 600 view_uid=9999 job_uid=3 task=42",
    };
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

TEST(estate_nevrix_v1, draws_the_network_its_layers_workloads_and_an_inference_alike_in_both_passes)
{
    struct case_t {
        std::size_t bad_frames;
        std::vector<std::string> pass_two;
        // Counted for one pass; the check below doubles it because both passes decode the same
        // bytes.
        std::size_t error_lines;
    };
    const std::vector<case_t> cases{
        {0, fixture_drawing(), 0},
        // The frames around the damaged ones decode as before; one warning for them all.
        {10, fixture_drawing({channel_warning}), 10},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::to_string(c.bad_frames) + " bad frames");
        const test::nevrix_channel_writer_t channel = nevrix_capture_t::channel(c.bad_frames);
        const std::vector<std::byte> stream = stream_bytes(channel.bytes());
        channel_passes_t passes;
        // The sink is not handed to the passes, so it has to exist before they run for their error
        // lines to be found in it.
        test::recording_log_sink_t log(logging::log_level_t::error);
        EXPECT_EQ(test_support::channels::check_parity(passes.handlers(), stream, channel.frame_starts(),
                                                       nevrix_capture_t::t0),
                  c.pass_two);
        // The expected drawing uses track uids 1 to 5 and job uids 1 to 5, which gives the two
        // fives. Bad frames must not use up any uid, so the pair is the same in both cases.
        EXPECT_EQ(test_support::channels::machine_uids(*passes.two), (std::vector<std::uint64_t>{5, 5}));
        // With 10 bad frames this is 20 log lines, although each pass gives only one warning.
        EXPECT_EQ(log.messages(logging::log_level_t::error).size(), 2 * c.error_lines) << "each pass logs its own";
    }
}

TEST(estate_nevrix_v1, pass_one_bounds_the_fixture_by_its_first_and_last_drawing_and_marks_the_warning)
{
    const test::nevrix_channel_writer_t channel = nevrix_capture_t::channel(3);
    const std::vector<std::byte> stream = stream_bytes(channel.bytes());
    channel_passes_t passes;
    test::recording_log_sink_t log(logging::log_level_t::error);
    // The bounds are the fixture's times 100 and 700 with t0 added: the view definition opens them
    // and the inference's stop closes them. The warning has no time of its own, so it shows up as
    // untimed_output=1 and leaves the bounds alone.
    EXPECT_EQ(test_support::channels::record(passes.handlers().pass_one, stream, channel.frame_starts()),
              (std::vector<std::string>{"end bounds=4:1000000100..4:1000000700 untimed_output=1"}));
}

/// A channel: the metadata, a directory of thread-id width 8 and the given packets after them.
std::vector<std::string> after_directory(std::vector<std::string> packets)
{
    // Both packets go in front in this order. The metadata must be first, because until it is
    // accepted other packets are answered with "invalid stream metadata type field".
    packets.insert(packets.begin(),
                   {test::nevrix_stream_metadata_packet(),
                    test::nevrix_timeline_packet(test::nevrix_directory_packet_word, test::nevrix_entity_script_t().directory())});
    return packets;
}

std::string message_packet(const std::string& payload)
{
    return test::nevrix_timeline_packet(test::nevrix_message_packet_word, payload);
}

/// A network that the renderer draws at 100 once the packet is decoded: its only output.
std::string drawn_network()
{
    // The closing check of the frame test looks for exactly this network: a track named "n" at
    // time 100 with task 7. Changing one of these values means changing that check too.
    test::nevrix_entity_script_t s;
    const std::uint64_t network = s.network("n", "7");
    s.start(network, 100, 7);
    return message_packet(s.take());
}

/// A network named "n" whose packet ends with what `damage` writes, of guids apart from those of
/// drawn_network().
std::string bad_network(const std::function<void(test::nevrix_entity_script_t&, std::uint64_t)>& damage)
{
    // No process id is given here, so `damage` can write the only one. The name "n" is already
    // set, which is what makes a second name "m" a conflict. Starting the guids at 1000 keeps this
    // network from meeting the one drawn after it.
    test::nevrix_entity_script_t s(8, 1000);
    const std::uint64_t network = s.network("n", std::nullopt);
    damage(s, network);
    return message_packet(s.take());
}

TEST(estate_nevrix_v1, drops_each_frame_it_cannot_decode_with_an_error_line_and_goes_on)
{
    struct case_t {
        std::string name;
        std::vector<std::string> packets;
        std::vector<std::string> errors;
        /// Whether the network packet at the end was drawn.
        bool drawn = true;
    };
    test::nevrix_stream_metadata_t only_directory;
    // Replaces the whole version list, so the message packet's entry is gone. The metadata is then
    // refused, and the network after it fails as well because the decoder still waits for
    // metadata.
    only_directory.versions = {{test::nevrix_directory_packet_word, 1}};
    test::nevrix_message_writer_t unnamed_class;
    // Declares a class that refers to labels 5 and 6 without ever writing them, so looking them up
    // fails with "missing label".
    unnamed_class.event_class(5, 6);
    // Most cases end with drawn_network(), which shows whether decoding went on after the bad
    // frame. The size cases differ in what is wrong: 7 bytes are too few for a packet at all,
    // while a length word of 20 over 24 bytes contradicts the real size. An empty message payload
    // is valid and gives neither an error nor a warning.
    const std::vector<case_t> cases{
        {"a short metadata frame, then good metadata",
         {test::nevrix_stream_metadata_packet().substr(0, 43), test::nevrix_stream_metadata_packet(),
          test::nevrix_timeline_packet(test::nevrix_directory_packet_word, test::nevrix_entity_script_t().directory()),
          drawn_network()},
         {codec_error("stream metadata too short")}},
        {"metadata refused until it lists both packets",
         {test::nevrix_stream_metadata_packet(only_directory), drawn_network()},
         {codec_error("missing stream metadata timeline version"), codec_error("invalid stream metadata type field")},
         false},
        {"a second metadata packet", after_directory({test::nevrix_stream_metadata_packet(), drawn_network()}),
         {codec_error("invalid packet type")}},
        {"family 1 identifier 2", after_directory({test::nevrix_timeline_packet(test::nevrix_packet_word(1, 2), ""), drawn_network()}),
         {codec_error("invalid packet type")}},
        {"a packet of 7 bytes", after_directory({std::string(7, '\0'), drawn_network()}), {codec_error("packet too short")}},
        {"a length word of 20 over 24 bytes",
         after_directory({test::nevrix_timeline_packet(test::nevrix_message_packet_word, 20, std::string(24, 'x')),
                          drawn_network()}),
         {codec_error("invalid packet size field")}},
        {"an empty message packet", after_directory({message_packet(""), drawn_network()}), {}},
        {"a label the model lacks", after_directory({message_packet(unnamed_class.payload()), drawn_network()}),
         {codec_error("missing label")}},
        {"a process id that is no number", after_directory({bad_network([](auto& s, auto network) {
                                                                 s.attribute(network, "processId", "42x");
                                                             }),
                                                             drawn_network()}),
         {codec_error("42x")}},
        {"a second name", after_directory({bad_network([](auto& s, auto network) {
                                              s.attribute(network, "name", "m");
                                          }),
                                          drawn_network()}),
         {codec_error("this->name.empty() || (this->name == name)")}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        std::vector<std::size_t> starts;
        for (const std::string& p : c.packets) {
            // Collects where each packet after the first begins, so that every packet becomes a
            // frame of its own. In the first case the short metadata has 43 bytes, so the first
            // start recorded is 43; offset 0 is left out.
            if (!joined.empty()) {
                starts.push_back(joined.size());
            }
            joined += p;
        }
        channel_passes_t passes;
        test::recording_log_sink_t log(logging::log_level_t::error);
        // Only pass two runs here, so each error is expected once and not twice as in the parity
        // test.
        const std::vector<std::string> lines =
            test_support::channels::record(passes.handlers().pass_two, stream_bytes(joined), starts);
        EXPECT_EQ(log.messages(logging::log_level_t::error), c.errors);
        // The warning is per channel and not per error: the case with refused metadata logs two
        // errors and still expects one warning.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), channel_warning), c.errors.empty() ? 0 : 1);
        const bool drawn = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            // Task 7 matters because bad_network() also names its network "n" but never gives it
            // process id 7, so its track cannot be mistaken for the good one.
            return l.starts_with("cam_track_definition 100 task=7 view_uid=9999 ") && l.ends_with("name=\"n\"");
        });
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST(estate_nevrix_v1, a_directory_that_stops_early_costs_its_frame_and_names_the_field)
{
    // One declaration whose name claims a length of 0.
    test::byte_writer_t directory;
    // The bytes are written by hand because the entity script produces valid directories. The
    // frame fails at the name's length field, and the error has to name that field.
    directory.byte(0).byte(8).byte(8).u32_le(1).u32_le(1).bytes(test::nevrix_padded_string("", 0));
    channel_passes_t passes;
    test::recording_log_sink_t log(logging::log_level_t::error);
    const std::vector<std::string> packets = {
        test::nevrix_stream_metadata_packet(),
        test::nevrix_timeline_packet(test::nevrix_directory_packet_word, directory.data())};
    // The metadata goes first so that the directory is reached at all. The second frame starts at
    // the size of the first packet.
    test_support::channels::record(passes.handlers().pass_two, stream_bytes(packets[0] + packets[1]), {packets[0].size()});
    const std::vector<std::string> errors = log.messages(logging::log_level_t::error);
    // An ASSERT, because errors[0] is read below and must not be touched when nothing was logged.
    ASSERT_EQ(errors.size(), 1U);
    // The library names its own source file and line; the text up to them is fixed.
    EXPECT_TRUE(errors[0].starts_with("Error parsing Nevrix timeline packet: [Error swTraceDeclNameLength is an invalid "
                                      "size at function ReadSwTraceMessage [") &&
                errors[0].ends_with("]]"))
        << errors[0];
}

}
}
