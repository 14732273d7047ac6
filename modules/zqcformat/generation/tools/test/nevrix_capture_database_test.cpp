// The neural-network capture through generation, as `trelvis-capturetool streams` shows it: the
// "Nevrix timeline" view under key 6 with the network's, layers' and workloads' tracks, the
// inference's and executions' jobs and the layer jobs with their dependencies; damaged frames
// cost one warning and an error line each, and two channels of one machine share no uid.

#include "streams_lines.hpp"

#include "test_support/capture/nevrix_capture_writer.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

using n = nevrix_capture_t;
using namespace db_streams;

/// The timeline records under key 6 without their paths: "<time> <kind> <field>=<value>...".
std::vector<std::string> timeline_records(const std::vector<line_t>& lines)
{
    // Each generation runs in its own scratch directory, so the paths are left out to make the
    // records of two runs comparable. The order of the lines is kept and takes part in the
    // comparison.
    std::vector<std::string> records;
    for (const line_t& l : lines) {
        if (l.key != 6) {
            continue;
        }
        std::string text = std::to_string(l.time) + " " + l.kind;
        for (const auto& [name, value] : l.fields) {
            text += " " + name + "=" + value;
        }
        records.push_back(text);
    }
    return records;
}

struct generated_t {
    std::vector<line_t> lines;
    std::vector<std::string> errors;
};

// Writes a capture with the given number of bad frames and one channel for each descriptor in fds,
// then generates its database. Everything is read into the result before returning, because the
// scratch directory goes away with this call.
generated_t generated(std::size_t bad_frames, const std::vector<std::int32_t>& fds = {3})
{
    scratch_directory_t scratch;
    n::write(scratch.path(), bad_frames, fds);
    // The sink has to exist before generation starts, so that the errors of both passes are
    // recorded.
    recording_log_sink_t log(logging::log_level_t::error);
    // Not fatal, since gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(generate(scratch.path()), zqcformat::capture::analysis_result_t::success);
    return {streams(scratch.path()), log.messages(logging::log_level_t::error)};
}

TEST(nevrix_capture_database, draws_the_network_its_layers_workloads_and_the_inference_on_the_nevrix_view)
{
    const generated_t g = generated(0);
    EXPECT_TRUE(g.errors.empty());
    EXPECT_TRUE(of_kind(g.lines, 0, "warning").empty());

    const auto views = of_kind(g.lines, 6, "view_definition");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["view_uid"], "9999");
    EXPECT_EQ(views[0]["name"], "Nevrix timeline");

    // Filled while the definitions are walked, so a parent is found only if it was defined before
    // its child; otherwise the track shows "-". For layer A the lookup gives mobilenet, and for
    // its workload it gives A.
    std::map<std::string, std::string> track_names;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (const line_t& t : of_kind(g.lines, 6, "track_definition")) {
        track_names[t["track_uid"]] = t["name"];
        const auto parent = track_names.find(t["parent_track_uid"]);
        tracks.emplace_back(t["name"], parent == track_names.end() ? "-" : parent->second);
    }
    EXPECT_EQ(tracks, (std::vector<std::pair<std::string, std::string>>{{"mobilenet", "-"},
                                                                        {"A", "mobilenet"},
                                                                        {"B", "mobilenet"},
                                                                        {"workload:CpuRef", "A"},
                                                                        {"workload:GpuAcc", "B"}}));

    // Job starts and stops by job: where they stand and when. The capture's first time, the
    // network's start, is capture time 0.
    std::map<std::string, std::string> started;
    // Joins each start to its track through the names collected above: job 2 at time 200 on the
    // CpuRef track becomes "200 on workload:CpuRef".
    for (const line_t& j : of_kind(g.lines, 6, "job_start")) {
        started[j["job_uid"]] = std::to_string(j.time) + " on " + track_names[j["track_uid"]];
    }
    std::map<std::string, std::int64_t> stopped;
    for (const line_t& j : of_kind(g.lines, 6, "job_stop")) {
        stopped[j["job_uid"]] = j.time;
    }
    EXPECT_EQ(started, (std::map<std::string, std::string>{
                           {"1", "100 on mobilenet"}, {"2", "200 on workload:CpuRef"}, {"3", "350 on workload:GpuAcc"}}));
    EXPECT_EQ(stopped, (std::map<std::string, std::int64_t>{{"1", 600}, {"2", 300}, {"3", 500}}));

    // The layer jobs span their executions and wait for the inference, B's also for A's.
    std::map<std::string, line_t> layer_jobs;
    // Keyed by name, because the uids of the layer jobs are not fixed by this test; they are taken
    // from these records for the dependency checks below.
    for (const line_t& j : of_kind(g.lines, 6, "job")) {
        layer_jobs[j["name"]] = j;
    }
    ASSERT_EQ(layer_jobs.size(), 2u);
    const line_t& a = layer_jobs.at("Job of layer:A");
    const line_t& b = layer_jobs.at("Job of layer:B");
    // Written as start+duration. Execution 2 runs from 200 to 300, so A's job is 200+100;
    // execution 3 runs from 350 to 500, so B's is 350+150.
    EXPECT_EQ(std::to_string(a.time) + "+" + a["duration"] + " on " + track_names[a["track_uid"]], "200+100 on A");
    EXPECT_EQ(std::to_string(b.time) + "+" + b["duration"] + " on " + track_names[b["track_uid"]], "350+150 on B");
    EXPECT_EQ(uid_list(a["dependencies"]), (std::vector<std::string>{"1"}));
    EXPECT_EQ(uid_list(b["dependencies"]), (std::vector<std::string>{"1", a["job_uid"]}));
    EXPECT_EQ(a["value"], "4294967295");

    // Each execution depends on its layer's job, at its end.
    std::map<std::string, std::string> depends;
    // The record's own time is the stop of the execution: 300 for job 2 and 500 for job 3, as in
    // the stops above.
    for (const line_t& d : of_kind(g.lines, 6, "job_dependencies")) {
        depends[d["job_uid"]] = std::to_string(d.time) + " on " + d["value"];
    }
    EXPECT_EQ(depends, (std::map<std::string, std::string>{{"2", "300 on " + a["job_uid"]}, {"3", "500 on " + b["job_uid"]}}));
}

TEST(nevrix_capture_database, ten_bad_frames_cost_one_warning_and_an_error_line_each_in_each_pass)
{
    const generated_t clean = generated(0);
    const generated_t damaged = generated(10);
    // Bad frames must neither remove nor shift nor add a record under key 6.
    EXPECT_EQ(timeline_records(damaged.lines), timeline_records(clean.lines));

    std::vector<std::string> warnings;
    for (const line_t& w : of_kind(damaged.lines, 0, "warning")) {
        warnings.push_back(w["title"] + "|" + w["category"] + "|" + w["severity"] + "|" + w["text"]);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"Nevrix Timeline|annotate|high|Invalid Nevrix timeline data found. "
                                                  "Timeline may not be rendered correctly."}));
    // Ten bad frames, each reported once in each of the two passes. The warning above stays single
    // all the same.
    ASSERT_EQ(damaged.errors.size(), 20u);
    for (const std::string& error : damaged.errors) {
        EXPECT_TRUE(error.starts_with("Error parsing Nevrix timeline packet: [") && error.ends_with("]")) << error;
    }
    // Only the first error is compared in full; the loop checks the frame around the others.
    EXPECT_EQ(damaged.errors[0], "Error parsing Nevrix timeline packet: [invalid packet type: Invalid Nevrix timeline "
                                 "data was received]");
}

TEST(nevrix_capture_database, two_channels_of_one_machine_share_no_track_or_job_uid)
{
    const generated_t g = generated(0, {3, 4});
    // A multiset keeps repeated uids while the set built from it below drops them, so equal sizes
    // prove that no uid occurs twice. Each channel has 5 tracks, the network, two layers and two
    // workloads, which makes 10.
    std::multiset<std::string> tracks;
    for (const line_t& t : of_kind(g.lines, 6, "track_definition")) {
        tracks.insert(t["track_uid"]);
    }
    std::multiset<std::string> jobs;
    // These two kinds introduce a job: three starts and two layer jobs give 5 a channel. Stops and
    // dependencies repeat the uid of a job already counted and would look like duplicates.
    for (const char* kind : {"job_start", "job"}) {
        for (const line_t& j : of_kind(g.lines, 6, kind)) {
            jobs.insert(j["job_uid"]);
        }
    }
    EXPECT_EQ(tracks.size(), 10u);
    EXPECT_EQ(std::set<std::string>(tracks.begin(), tracks.end()).size(), 10u);
    EXPECT_EQ(jobs.size(), 10u);
    EXPECT_EQ(std::set<std::string>(jobs.begin(), jobs.end()).size(), 10u);
}

}
}
