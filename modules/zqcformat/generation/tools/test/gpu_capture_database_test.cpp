// The GPU capture through generation, as `trelvis-capturetool streams` shows it: the OpenCL view
// under key 6, the job-slot activity under key 1, the hardware counters under key 8, the image
// under key 4 and the two warnings; and the same database whatever frames the channel came in,
// also for a capture whose commands all wait for profiling times until the end of the pass.

#include "streams_lines.hpp"

#include "test_support/capture/gpu_capture_writer.hpp"
#include "test_support/capture/gpu_pending_commands_capture_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {
namespace {

using g = gpu_capture_t;
using namespace db_streams;

class gpu_capture_database : public testing::Test {
protected:
    void SetUp() override
    {
        g::write(scratch.path());
        ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
        lines = streams(scratch.path());
    }

    scratch_directory_t scratch;
    std::vector<line_t> lines;
};

TEST_F(gpu_capture_database, opencl_view_holds_the_track_tree_and_the_jobs_of_both_commands)
{
    const auto views = of_kind(lines, 6, "view_definition");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["view_uid"], "19901127");
    EXPECT_EQ(views[0]["name"], "OpenCL");

    // The tracks in the order they were defined, each with the name of its parent.
    std::map<std::string, std::string> names_by_uid;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (const line_t& t : of_kind(lines, 6, "track_definition")) {
        names_by_uid[t["track_uid"]] = t["name"];
        const auto parent = names_by_uid.find(t["parent_track_uid"]);
        tracks.emplace_back(t["name"], parent == names_by_uid.end() ? "-" : parent->second);
    }
    const std::string context = "OpenCL Context: 0x5500aa10";
    EXPECT_EQ(tracks, (std::vector<std::pair<std::string, std::string>>{{"Host", "-"},
                                                                        {"Thread 2001", "Host"},
                                                                        {context, "-"},
                                                                        {g::device_name, context},
                                                                        {"Queue 0", g::device_name},
                                                                        {"Job Chain", "Queue 0"},
                                                                        {"Execution", "Queue 0"},
                                                                        {"Sync", "Queue 0"},
                                                                        {"Memory", "Queue 0"}}));

    struct job_t {
        std::int64_t time;
        std::string track;
        std::string name;
        std::string duration;
        std::string colour;
    };
    std::vector<job_t> jobs;
    std::map<std::string, line_t> first_by_name_and_track;
    for (const line_t& j : of_kind(lines, 6, "job")) {
        jobs.push_back({j.time, names_by_uid[j["track_uid"]], j["name"], j["duration"], j["colour"]});
        first_by_name_and_track.emplace(j["name"] + "@" + names_by_uid[j["track_uid"]], j);
    }
    const auto has = [&](const job_t& expected) {
        return std::any_of(jobs.begin(), jobs.end(), [&](const job_t& j) {
            return j.time == expected.time && j.track == expected.track && j.name == expected.name &&
                   j.duration == expected.duration && j.colour == expected.colour;
        });
    };
    // Command A's three profiled kernels, their chain and their host calls; command B's kernel at
    // its retain and release times; the blocking clFinish. Colours follow first use of a name.
    const std::vector<job_t> expected = {
        {510, "Job Chain", "3jobs", "190", "0x01000000"},   {510, "Execution", "vector_add", "80", "0x02000000"},
        {600, "Execution", "scale", "40", "0x03000000"},    {650, "Execution", "reduce", "50", "0x04000000"},
        {212, "Thread 2001", "vector_add", "0", "0x02000000"}, {222, "Thread 2001", "scale", "0", "0x03000000"},
        {232, "Thread 2001", "reduce", "0", "0x04000000"},  {730, "Execution", "scale", "50", "0x03000000"},
        {305, "Thread 2001", "scale", "0", "0x03000000"},   {800, "Sync", "clFinish", "0", "0x04000000"},
    };
    for (const job_t& e : expected) {
        EXPECT_TRUE(has(e)) << e.name << " at " << e.time << " on " << e.track;
    }

    const line_t& chain = first_by_name_and_track.at("3jobs@Job Chain");
    const line_t& first = first_by_name_and_track.at("vector_add@Execution");
    const line_t& second = first_by_name_and_track.at("scale@Execution");
    const line_t& third = first_by_name_and_track.at("reduce@Execution");
    EXPECT_EQ(uid_list(chain["dependencies"]), (std::vector<std::string>{first["job_uid"], second["job_uid"], third["job_uid"]}));
    EXPECT_TRUE(contains(uid_list(second["dependencies"]), first["job_uid"]));
    EXPECT_TRUE(contains(uid_list(third["dependencies"]), second["job_uid"]));
    // Command B waits for command A's event: its job depends on A, whose uid the chain carries.
    const auto b = std::find_if(jobs.begin(), jobs.end(), [](const job_t& j) { return j.time == 730; });
    ASSERT_NE(b, jobs.end());
    bool b_depends_on_a = false;
    for (const line_t& j : of_kind(lines, 6, "job")) {
        b_depends_on_a |= j.time == 730 && contains(uid_list(j["dependencies"]), chain["job_uid"]);
    }
    EXPECT_TRUE(b_depends_on_a);
}

TEST_F(gpu_capture_database, job_slots_counters_and_the_image_reach_their_streams)
{
    // Activity under key 1, per job-slot counter: busy (slot 1) with the attributed thread, a
    // switch to the second atom on the fragment slot, idle (slot 0).
    const auto activity = [&](std::uint32_t counter) {
        std::vector<std::pair<std::int64_t, std::string>> result;
        for (const line_t& l : of_kind(lines, 1, "activity")) {
            if (l.path.starts_with(std::to_string(counter) + "/")) {
                result.emplace_back(l.time, l["slot"] + ":" + l["utid"]);
            }
        }
        return result;
    };
    const auto fragment = activity(g::fragment_key);
    ASSERT_EQ(fragment.size(), 3u);
    const std::string app = fragment[0].second.substr(2);
    EXPECT_NE(app, "-1");
    const std::string nobody = activity(g::opencl_key).at(0).second.substr(2);
    EXPECT_EQ(fragment, (std::vector<std::pair<std::int64_t, std::string>>{{500, "1:" + app}, {600, "1:" + app}, {700, "0:" + nobody}}));
    EXPECT_EQ(activity(g::vertex_key), (std::vector<std::pair<std::int64_t, std::string>>{{540, "1:" + app}, {650, "0:" + nobody}}));
    EXPECT_EQ(activity(g::opencl_key), (std::vector<std::pair<std::int64_t, std::string>>{{560, "1:" + nobody}, {680, "0:" + nobody}}));

    // Hardware counters under key 8, as deltas: each value covers the time since the counter's
    // previous one, so the first (reported as 0) opens the first interval; 0xFFFFFFFF is -1; the
    // counter the capture did not configure is not there.
    const auto values = [&](std::uint32_t counter) {
        std::vector<std::pair<std::int64_t, std::string>> result;
        for (const line_t& l : of_kind(lines, 8, "counter")) {
            if (l.path.starts_with(std::to_string(counter) + "/")) {
                result.emplace_back(l.time, l["duration"] + ":" + l["value"]);
            }
        }
        return result;
    };
    EXPECT_EQ(values(g::gpu_active_key), (std::vector<std::pair<std::int64_t, std::string>>{{0, "450:-1"}, {450, "300:1200"}}));
    EXPECT_EQ(values(g::js0_jobs_key), (std::vector<std::pair<std::int64_t, std::string>>{{0, "450:7"}, {450, "300:9"}}));
    EXPECT_EQ(of_kind(lines, 8, "counter").size(), 4u);

    // The image under key 4 as a "GPU1" blob: the header words re-packed little-endian.
    const auto visuals = of_kind(lines, 4, "visual");
    ASSERT_EQ(visuals.size(), 1u);
    EXPECT_EQ(visuals[0].time, 600);
    std::string blob = std::string("GPU1") + std::string("\x18\0\0\0", 4) + std::string("\x80\x02\xe0\x01", 4) +
                       std::string("\x03\0\0\0", 4) + std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 16) + g::image_bytes();
    std::string hex;
    for (const char c : blob) {
        static constexpr char digits[] = "0123456789abcdef";
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 0xf]);
    }
    EXPECT_EQ(visuals[0]["image"], hex);

    const auto warnings = of_kind(lines, 0, "warning");
    std::vector<std::string> texts;
    for (const line_t& w : warnings) {
        texts.push_back(w["title"] + "|" + w["category"] + "|" + w["severity"] + "|" + w["text"]);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "OpenCL Timestamps|opencl|low|OpenCL command start/stop times are approximate. For precise times, "
                         "ensure the CL_QUEUE_PROFILING_ENABLE flag is set when you create a command queue with "
                         "clCreateCommandQueue.",
                         "Protocol Error|pellux_protocol|medium|The Vosk protocol version 4 is not supported"}));
}

TEST(gpu_capture_frames, give_the_same_records_cut_at_every_byte_and_at_random_places)
{
    const generated_t whole = generated(g::write, {});
    ASSERT_FALSE(whole.records.empty());
    for (const auto& cuts : cut_sets(g::channel_stream().size())) {
        SCOPED_TRACE(std::to_string(cuts.size()) + " cuts");
        EXPECT_EQ(generated(g::write, cuts).records, whole.records);
    }
}

// The timeline view's directories are numbered whatever the frames: its definitions, written
// straight into the database, follow the replay's last event rather than wherever the queue was
// last flushed.
TEST(gpu_capture_frames, give_a_byte_identical_database_cut_at_every_byte_and_at_random_places)
{
    const generated_t whole = generated(g::write, {});
    ASSERT_EQ(whole.files.count("data.db"), 1u);
    for (const auto& cuts : cut_sets(g::channel_stream().size())) {
        SCOPED_TRACE(std::to_string(cuts.size()) + " cuts");
        EXPECT_TRUE(generated(g::write, cuts).files == whole.files);
    }
}

// Commands released before their profiling times are sent again when the pass ends, at their
// early start times: whatever frames the channel came in, its pieces reach the queue before the
// queue hands on anything later than those.
TEST(gpu_pending_commands_frames, give_the_same_database_whole_cut_at_packet_boundaries_and_at_random_places)
{
    using p = gpu_pending_commands_capture_t;
    const generated_t whole = generated(p::write, {});
    ASSERT_EQ(whole.files.count("data.db"), 1u);

    // Each command's GPU jobs and host calls, at release and again at the end of the pass.
    scratch_directory_t scratch;
    p::write(scratch.path());
    ASSERT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    std::multiset<std::pair<std::int64_t, std::string>> jobs;
    for (const line_t& j : of_kind(streams(scratch.path()), 6, "job")) {
        jobs.emplace(j.time, j["name"]);
    }
    std::multiset<std::pair<std::int64_t, std::string>> expected;
    for (const p::command_t& c : p::commands) {
        for (int sent = 0; sent < 2; ++sent) {
            for (const std::string& kernel : c.kernels) {
                expected.emplace(static_cast<std::int64_t>(c.host_time), kernel);
                expected.emplace(static_cast<std::int64_t>(c.job_start), kernel);
            }
            if (c.kernels.size() > 1) {
                expected.emplace(static_cast<std::int64_t>(c.job_start), std::to_string(c.kernels.size()) + "jobs");
            }
        }
    }
    EXPECT_EQ(jobs, expected);

    std::vector<std::vector<std::size_t>> cut_lists = cut_sets(p::channel_stream().size());
    const std::vector<std::size_t> packets = p::packet_starts();
    cut_lists.push_back(packets);
    for (const std::size_t start : packets) {
        cut_lists.push_back({start});
    }
    for (const auto& cuts : cut_lists) {
        SCOPED_TRACE(std::to_string(cuts.size()) + " cuts from " + std::to_string(cuts.empty() ? 0 : cuts.front()));
        const generated_t cut = generated(p::write, cuts);
        EXPECT_EQ(cut.records, whole.records);
        EXPECT_TRUE(cut.files == whole.files);
    }
}

}
}
