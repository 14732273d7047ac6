/*
 * Runs Perfetto trace fixtures and hand-made byte streams through the render stage handler and
 * compares the text lines that come out. A test builds a fresh handler per pass through
 * handlers(), feeds it a stream and checks the recorded lines: pass two yields the tracks, jobs
 * and warnings, pass one a closing line with the time bounds. The job() and track() helpers spell
 * out expected lines, so a change in the sinks' text format has to be matched there. Expected uids
 * and times are tied to the contents of the fixtures.
 */
#include "zqcformat/external/estate_perfetto.hpp"

#include "test_support/channels/channel_feed.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace corvane::zqcformat::external {
namespace {

using test_support::channels::feed;

/// The raw monotonic clock reads this when the capture starts.
constexpr std::uint64_t t0 = 1'000'000'000;

// Reads a fixture in binary mode so that no byte is translated. A file that is missing or empty
// fails the test through EXPECT, which does not stop it: the caller goes on with an empty stream.
std::vector<std::byte> trace(const std::string& name)
{
    std::ifstream in(std::string(TRELVIS_TRACE_FIXTURES) + "/" + name + ".pb", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(bytes.empty()) << name;
    return test_support::channels::stream_bytes(bytes);
}

// The lambdas take the family by value, so they stay valid after this function returns. A call to
// one builds a new handler around the sink it is given, so no parser state carries over from one
// run to the next.
test_support::channels::channel_handlers_t handlers(ds::perfetto::vosk_gpu_family_t family)
{
    test_support::channels::channel_handlers_t h;
    h.pass_one = [family](pass_one_sink_t& sink) { return std::make_unique<estate_perfetto_t<pass_one_sink_t>>(family, sink); };
    h.pass_two = [family](pass_two_sink_t& sink) { return std::make_unique<estate_perfetto_t<pass_two_sink_t>>(family, sink); };
    return h;
}

// The time is relative to t0 and belongs to the render_stages fixture: 400000000 stands for
// 1400000000 on the raw clock.
const std::string missing_data_warning =
    "warning 400000000 title=\"Vosk Timeline Error\" text=\"Some data was missing from Perfetto traced. Timeline view "
    "may be missing or contain corrupted data.\" category=corruption severity=low";

// The parent job's uid is printed in the value field. Name and label are inserted as they are, so
// a caller has to pass a line break in its escaped form, as the four characters \x0a.
std::string job(std::int64_t time, std::uint32_t uid, std::uint32_t track, std::uint64_t duration, std::uint32_t parent,
                const std::string& name, const std::string& label)
{
    return "cam_job " + std::to_string(time) + " view_uid=20220613 job_uid=" + std::to_string(uid) +
           " track_uid=" + std::to_string(track) + " duration=" + std::to_string(duration) +
           " colour=0x00000000 value=" + std::to_string(parent) + " task=- name=\"" + name + "\" label=\"" + label +
           "\" dependencies=[]";
}

// The parent is the uid of the enclosing track, which gives the nesting device, process, context,
// stream.
std::string track(std::uint32_t parent, std::uint32_t uid, const std::string& name)
{
    return "track_definition view_uid=20220613 task_key=-1 parent=" + std::to_string(parent) +
           " track_uid=" + std::to_string(uid) + " name=\"" + name + "\"";
}

// With this base, pass two prints times relative to the capture start: raw 1100000000 becomes
// 100000000. The bounds of pass one stay on the raw clock.
test_support::channels::feed_options_t from_capture_start()
{
    test_support::channels::feed_options_t options;
    options.clock_base = t0;
    return options;
}

// Track uids follow the order in which contexts appear, not the order in which tracks are written.
// A context takes its own uid and the seven after it for its known streams: context 1 has uid 3,
// its compute stream 4, its binning stream 9 and its main phase stream 10, so context 2 starts at
// 11. That is why track 4 can be defined last. A stream outside the known ones takes the next free
// uid, here 28. Job uids follow start time, and a later stage of the same submission names its
// predecessor, as job 3 names job 1 and job 5 names job 3.
TEST(estate_perfetto, render_stages_become_jobs_on_the_tracks_of_their_context)
{
    // Marks a track or job without a parent; the helpers print it as 4294967295.
    constexpr std::uint32_t none = 0xFFFFFFFF;
    // Definitions are written as the stages arrive; jobs wait until the end, since no stage is a
    // second past another. The skipped packets report missing data once, at the last time.
    EXPECT_EQ(feed(handlers(6).pass_two, trace("render_stages"), from_capture_start()),
              (std::vector<std::string>{
                  "view_definition view_uid=20220613 task_key=-1 name=\"Vosk Timeline\"",
                  track(none, 1, "Device 0"),
                  track(1, 2, "PID 1200"),
                  track(2, 3, "Context 1"),
                  track(3, 9, "Geometry and binning phase stream"),
                  track(2, 11, "Context 2"),
                  track(11, 18, "Main phase stream"),
                  track(3, 10, "Main phase stream"),
                  track(1, 19, "PID 1300"),
                  track(19, 20, "Context 1"),
                  track(20, 21, "Compute stream"),
                  track(3, 28, "Stream 13 (tiler)"),
                  missing_data_warning,
                  track(3, 4, "Compute stream"),
                  job(100000000, 1, 9, 20000000, none, "S: 7 RP: 0", "Submission: 7\\x0aRender Pass 0: 16"),
                  job(150000000, 2, 18, 1, none, "S: 8 FBO: 5", "Submission: 8\\x0aFBO: 5"),
                  job(200000000, 3, 10, 30000000, 1, "S: 7 RP: 0", "Submission: 7\\x0aRender Pass 0: 16"),
                  job(250000000, 4, 21, 5000000, none, "S: 3",
                      "Submission: 3\\x0aCL Device ID: 0x00010000\\x0aCL Command Queue: 42"),
                  job(300000000, 5, 28, 1000, 3, "S: 7", "Submission: 7"),
                  job(500000000, 6, 4, 1000000, none, "S: 9", "Submission: 9"),
              }));
    // Pass one widens the bounds by each job's start and marks the definitions.
    EXPECT_EQ(feed(handlers(6).pass_one, trace("render_stages"), from_capture_start()),
              std::vector<std::string>{"end bounds=4:1100000000..4:1500000000 untimed_output=1"});
}

// Feeds the same fixture once per family, so differences in the stream names come from the family
// alone. The numbers do not form ranges: 0 and 5 give the same names, while 1 and 4 give others.
TEST(estate_perfetto, the_gpu_family_picks_the_streams_of_vertex_and_fragment_stages)
{
    struct case_t {
        ds::perfetto::vosk_gpu_family_t family;
        std::string vertex;
        std::string fragment;
    };
    const std::vector<case_t> cases = {
        {0, "Geometry stream", "Fragment stream"},
        {1, "Non-fragment stream", "Fragment stream"},
        {4, "Non-fragment stream", "Fragment stream"},
        {5, "Geometry stream", "Fragment stream"},
        {6, "Geometry and binning phase stream", "Main phase stream"},
    };
    for (const case_t& c : cases) {
        const auto lines = test_support::channels::record(handlers(c.family).pass_two, trace("render_stages"), {}, t0);
        // The first stream track of context 1 holds the vertex stage, the next one the fragment stage.
        std::vector<std::string> streams;
        for (const std::string& line : lines) {
            // Context 1 has track uid 3 in this fixture. The spaces around the pattern keep a
            // parent such as 30 from matching.
            if (line.starts_with("track_definition") && line.find(" parent=3 ") != std::string::npos) {
                streams.push_back(line.substr(line.find("name=")));
            }
        }
        // Has to stop the test on failure, because the next lines index the first two entries.
        ASSERT_GE(streams.size(), 2u) << c.family;
        EXPECT_EQ(streams[0], "name=\"" + c.vertex + "\"") << c.family;
        EXPECT_EQ(streams[1], "name=\"" + c.fragment + "\"") << c.family;
    }
}

// The warning carries no time, so pass one reports empty bounds and sets untimed_output.
TEST(estate_perfetto, a_channel_without_render_stages_says_so_once_at_the_end)
{
    EXPECT_EQ(feed(handlers(0).pass_two, trace("no_render_stages"), from_capture_start()),
              std::vector<std::string>{"add_warning title=\"Vosk Timeline Error\" category=cam severity=low "
                                       "text=\"No Vosk Timeline data was captured, please check if the captured "
                                       "processes support GPU render stage events.\""});
    EXPECT_EQ(feed(handlers(0).pass_one, trace("no_render_stages"), from_capture_start()),
              std::vector<std::string>{"end bounds=- untimed_output=1"});
}

TEST(estate_perfetto, a_malformed_stream_ends_the_channel_with_its_codec_error)
{
    struct case_t {
        const char* name;
        std::vector<std::byte> stream;
        std::string thrown;
    };
    // This fixture parses without error by itself, so the appended byte alone causes the failure.
    // 0x08 is the header of field 1 as a varint, whereas a packet is field 1 with a length, 0x0a.
    std::vector<std::byte> after_a_packet = trace("no_render_stages");
    after_a_packet.push_back(std::byte{0x08});
    const std::vector<case_t> cases = {
        {"not a packet field", test_support::channels::stream_bytes("\x12\x00"), "invalid field header byte"},
        {"a varint after a packet", after_a_packet, "invalid field header byte"},
        {"a render stage on the boot time clock", trace("boottime_render_stage"), "missing timestamp"},
        {"a length of six bytes", test_support::channels::stream_bytes("\x0a\x80\x80\x80\x80\x80\x00"),
         "invalid packet length"},
    };
    for (const case_t& c : cases) {
        const std::string expected = "throw \"" + c.thrown + ": An invalid Perfetto Trace message was received\"";
        const auto two = feed(handlers(0).pass_two, c.stream, from_capture_start());
        // Calling back() on an empty vector is undefined, so this check has to end the test. Just
        // the last line is compared, since output from before the bad byte may precede the error.
        ASSERT_FALSE(two.empty()) << c.name;
        EXPECT_EQ(two.back(), expected) << c.name;
        const auto one = feed(handlers(0).pass_one, c.stream, from_capture_start());
        ASSERT_FALSE(one.empty()) << c.name;
        EXPECT_EQ(one.back(), expected) << c.name;
    }
}

TEST(estate_perfetto, both_passes_agree_on_every_fixture)
{
    for (const char* name : {"render_stages", "no_render_stages"}) {
        const std::vector<std::byte> stream = trace(name);
        // An empty list leaves the stream uncut; the others split it at random but repeatable
        // places and at every byte, so fields and lengths are also broken across frames.
        for (const auto& starts : {test_support::channels::frame_starts_t{},
                                   test_support::channels::random_frame_starts(stream.size(), 3),
                                   test_support::channels::every_byte(stream.size())}) {
            // The returned lines must not be empty, or two passes that both produce nothing would
            // count as agreeing.
            EXPECT_FALSE(test_support::channels::check_parity(handlers(6), stream, starts, t0).empty()) << name;
        }
    }
}

}
}

