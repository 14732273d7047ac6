// Captures with a "PERFETTO" channel through generation, as `trelvis-capturetool streams` shows
// them: the "Vosk Timeline" view under key 6 with its track tree and jobs on the streams the GPU
// family gives, the channel's warnings; the same database whatever frames the channel came in;
// and damaged streams that end generation with their codec error.

#include "streams_lines.hpp"

#include "test_support/capture/perfetto_capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {
namespace {

using db_streams::generate;
using db_streams::line_t;
using db_streams::of_kind;
using db_streams::streams;
using p = perfetto_capture_t;

/// A generation-6 GPU.
const std::string newest_gpu = "<gpus><gpu id='0x9000'/></gpus>";

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value;
// an empty fixture is reported by its name, and the caller goes on.
std::string trace(const std::string& name)
{
    const std::string bytes = contents_of(std::string(TRELVIS_TRACE_FIXTURES) + "/" + name + ".pb");
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// Names its parent instead of carrying uids, so expectations read as a tree. Tracks of the same
// name under equally named parents are told apart by their place in the list alone, as the two
// "Compute stream" tracks under "Context 1" are.
struct track_t {
    std::string name;
    std::string parent;
    friend bool operator==(const track_t&, const track_t&) = default;
};

struct job_t {
    std::int64_t time;
    std::string track;
    std::string name;
    std::string label;
    std::string duration;
    /// The time of the job it depends on, -1 for none.
    std::int64_t after;
    friend bool operator==(const job_t&, const job_t&) = default;
};

// gtest finds this through argument-dependent lookup and prints readable tracks when a comparison
// fails, so it has to stay in the namespace of track_t.
std::ostream& operator<<(std::ostream& out, const track_t& t)
{
    return out << t.name << " in " << t.parent;
}

std::ostream& operator<<(std::ostream& out, const job_t& j)
{
    return out << j.time << " " << j.track << " " << j.name << " | " << j.label << " | " << j.duration << " after "
               << j.after;
}

/// What the database shows of the timeline view and the warnings.
struct timeline_t {
    std::vector<std::string> views;
    std::vector<track_t> tracks;
    std::vector<job_t> jobs;
    std::vector<std::string> warnings;
};

// Picks lines by key and kind: key 6 for the timeline, key 0 for warnings. Tracks and jobs refer
// to others by uid; the two maps turn uids into names and times as the lines pass, so the result
// depends on the order of the listing.
timeline_t timeline_of(const boost::filesystem::path& root)
{
    const std::vector<line_t> lines = streams(root);
    timeline_t t;
    for (const line_t& v : of_kind(lines, 6, "view_definition")) {
        t.views.push_back(v["view_uid"] + " " + v["name"]);
    }
    std::map<std::string, std::string> track_names;
    for (const line_t& d : of_kind(lines, 6, "track_definition")) {
        track_names[d["track_uid"]] = d["name"];
        // A parent is found if it was defined earlier in the listing. An absent or later one shows
        // as "-", so a child listed ahead of its parent fails the comparison with an expected
        // tree.
        const auto parent = track_names.find(d["parent_track_uid"]);
        t.tracks.push_back({d["name"], parent == track_names.end() ? "-" : parent->second});
    }
    std::map<std::string, std::int64_t> job_times;
    for (const line_t& j : of_kind(lines, 6, "job")) {
        job_times[j["job_uid"]] = j.time;
        // The value field is looked up as the uid of the job depended on. A job that is not listed
        // yet gives -1, just as no dependency does.
        const auto after = job_times.find(j["value"]);
        t.jobs.push_back({j.time, track_names[j["track_uid"]], j["name"], j["label"], j["duration"],
                          after == job_times.end() ? -1 : after->second});
    }
    for (const line_t& w : of_kind(lines, 0, "warning")) {
        t.warnings.push_back(w["title"] + "|" + w["category"] + "|" + w["severity"] + "|" + w["text"]);
    }
    return t;
}

const std::string missing_data = "Vosk Timeline Error|corruption|low|Some data was missing from Perfetto traced. "
                                 "Timeline view may be missing or contain corrupted data.";
const std::string no_data = "Vosk Timeline Error|cam|low|No Vosk Timeline data was captured, please check if the "
                            "captured processes support GPU render stage events.";

TEST(perfetto_capture_database, render_stages_become_the_vosk_timeline_on_the_streams_of_the_gpu)
{
    scratch_directory_t scratch;
    p::write(scratch.path(), {{3, trace("render_stages"), {}}}, newest_gpu);
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const timeline_t t = timeline_of(scratch.path());

    EXPECT_EQ(t.views, std::vector<std::string>{"20220613 Vosk Timeline"});
    // The six stream tracks stand in the order of the six jobs below, each behind those of its
    // parents that were not listed yet. PID 1200's "Context 1" is therefore reused for the second
    // main phase stream, while PID 1300 brings a "Context 1" of its own.
    EXPECT_EQ(t.tracks, (std::vector<track_t>{{"Device 0", "-"},
                                              {"PID 1200", "Device 0"},
                                              {"Context 1", "PID 1200"},
                                              {"Geometry and binning phase stream", "Context 1"},
                                              {"Context 2", "PID 1200"},
                                              {"Main phase stream", "Context 2"},
                                              {"Main phase stream", "Context 1"},
                                              {"PID 1300", "Device 0"},
                                              {"Context 1", "PID 1300"},
                                              {"Compute stream", "Context 1"},
                                              {"Stream 13 (tiler)", "Context 1"},
                                              {"Compute stream", "Context 1"}}));
    // Capture times count from the earliest time the capture holds, the first stage's. Submission
    // 7's three stages depend on none, the first, the second.
    EXPECT_EQ(t.jobs,
              (std::vector<job_t>{
                  {0, "Geometry and binning phase stream", "S: 7 RP: 0", "Submission: 7\nRender Pass 0: 16",
                   "20000000", -1},
                  {50000000, "Main phase stream", "S: 8 FBO: 5", "Submission: 8\nFBO: 5", "1", -1},
                  {100000000, "Main phase stream", "S: 7 RP: 0", "Submission: 7\nRender Pass 0: 16", "30000000",
                   0},
                  {150000000, "Compute stream", "S: 3",
                   "Submission: 3\nCL Device ID: 0x00010000\nCL Command Queue: 42", "5000000", -1},
                  {200000000, "Stream 13 (tiler)", "S: 7", "Submission: 7", "1000", 100000000},
                  {400000000, "Compute stream", "S: 9", "Submission: 9", "1000000", -1},
              }));
    // Missing data adds a warning but does not keep the stages from the timeline.
    EXPECT_EQ(t.warnings, std::vector<std::string>{missing_data});
    EXPECT_NE(contents_of(scratch.path() / "db" / "warnings.xml").find("Some data was missing from Perfetto traced."),
              std::string::npos);
}

// No GPU description is passed, and the same trace gives other stream names: "Geometry stream" in
// place of "Geometry and binning phase stream".
TEST(perfetto_capture_database, without_a_known_gpu_stages_lie_on_the_streams_of_family_0)
{
    scratch_directory_t scratch;
    p::write(scratch.path(), {{3, trace("render_stages"), {}}});
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const timeline_t t = timeline_of(scratch.path());
    // Fatal, so that a shorter list is not indexed past its end.
    ASSERT_GE(t.jobs.size(), 3u);
    EXPECT_EQ(t.jobs[0].track, "Geometry stream") << "vertex";
    EXPECT_EQ(t.jobs[2].track, "Fragment stream") << "fragment";
}

// Generation still succeeds: a channel without stages leads to a warning, not an error, and the
// view is left out rather than shown empty.
TEST(perfetto_capture_database, a_channel_without_render_stages_adds_the_no_data_warning)
{
    scratch_directory_t scratch;
    p::write(scratch.path(), {{3, trace("no_render_stages"), {}}}, newest_gpu);
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const timeline_t t = timeline_of(scratch.path());
    EXPECT_TRUE(t.views.empty());
    EXPECT_TRUE(t.jobs.empty());
    EXPECT_EQ(t.warnings, std::vector<std::string>{no_data});
}

// How the channel is cut into frames must not show in the output. One run without cuts is the
// reference, and each later run is compared with it file by file.
TEST(perfetto_capture_database, is_byte_identical_with_the_channel_cut_at_every_byte)
{
    const std::string trace_bytes = trace("render_stages");
    const auto write = [&](const boost::filesystem::path& root, const std::vector<std::size_t>& cuts) {
        p::write(root, {{3, trace_bytes, cuts}}, newest_gpu);
    };
    const db_streams::generated_t whole = db_streams::generated(write, {});
    // Makes sure the reference holds a database, as two empty sets of files would compare equal
    // too.
    ASSERT_EQ(whole.files.count("data.db"), 1u);
    const auto cut_sets = db_streams::cut_sets(p::channel_stream(trace_bytes).size());
    for (const auto& cuts : cut_sets) {
        SCOPED_TRACE(std::to_string(cuts.size()) + " cuts");
        // Comparing inside EXPECT_TRUE reports a mismatch without printing whole database files.
        EXPECT_TRUE(db_streams::generated(write, cuts).files == whole.files);
    }
}

TEST(perfetto_capture_database, a_damaged_stream_ends_generation_with_its_codec_error)
{
    struct case_t {
        const char* name;
        std::string trace;
        std::string error;
    };
    const std::string reason = ": An invalid Perfetto Trace message was received";
    // In a protobuf trace 0x0a opens a packet: field 1 with a length. The length bytes ff ff ff ff
    // 0f give 4294967295, above the 2147483647 that the next test gets through. In the last case
    // the length 2 fits, but 0x0f asks for wire type 7, which protobuf does not have.
    const std::vector<case_t> cases = {
        {"not a packet field", "\x12\x00" + trace("render_stages"), "invalid field header byte" + reason},
        {"a render stage on the boot time clock", trace("boottime_render_stage"), "missing timestamp" + reason},
        {"a length of six bytes", std::string("\x0a\xff\xff\xff\xff\xff\x01", 7), "invalid packet length" + reason},
        {"a length above the longest packet", std::string("\x0a\xff\xff\xff\xff\x0f", 6) + std::string(100, '\x08'),
         "invalid packet length" + reason},
        {"bytes that are no packet", std::string("\x0a\x02\x0f\x00", 4), "failed to parse message" + reason},
    };
    for (const case_t& c : cases) {
        scratch_directory_t scratch;
        p::write(scratch.path(), {{3, c.trace, {}}});
        try {
            generate(scratch.path());
            ADD_FAILURE() << c.name << ": generated";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
        // A failed generation must leave no database directory that could be taken for a result.
        EXPECT_FALSE(boost::filesystem::exists(scratch.path() / "db")) << c.name;
    }
}

TEST(perfetto_capture_database, a_packet_cut_short_by_the_end_of_the_channel_is_dropped)
{
    // The longest packet announced and a few bytes of it: nothing is kept for its length.
    scratch_directory_t scratch;
    // The length bytes ff ff ff ff 07 give 2147483647, and two bytes of the packet follow.
    p::write(scratch.path(), {{3, trace("render_stages") + std::string("\x0a\xff\xff\xff\xff\x07\x40\x01", 8), {}}},
             newest_gpu);
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    const timeline_t t = timeline_of(scratch.path());
    // The same number of jobs and the same single warning as for the trace alone: the dropped
    // packet adds no warning of its own.
    EXPECT_EQ(t.jobs.size(), 6u);
    EXPECT_EQ(t.warnings, std::vector<std::string>{missing_data});
}

}
}
