#include "run_program.hpp"
#include "analysis/db/read/counters_metadata_reader.hpp"
#include "test_support/capture/annotation_capture_writer.hpp"
#include "test_support/capture/gpu_capture_writer.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/db_warnings_reader.hpp"
#include "test_support/example_capture.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace corvane::test {
namespace {

namespace fs = boost::filesystem;

const std::vector<std::string> database_files = {
    "index.db",         "data.db",        "devices.xml",          "counters.xml", "executable_paths.xml",
    "applications.xml", "kernel-symbols.xml", "warnings.xml", "virtual-machines.xml", "state.xml", "summary.txt",
};

/// Whether an annotation record came from a channel rather than from the kernel's trace markers:
/// an image, a bookmark, or a text or name of source 1.
bool from_a_channel(const db_annotation_t& annotation)
{
    return std::visit(
        [](const auto& record) {
            if constexpr (requires { record.source; }) {
                return record.source == 1;
            } else {
                return true;
            }
        },
        annotation);
}

/// The example capture copied into a scratch folder: the checkout is never written to, and what
/// a run left there is not copied.
class example_database : public testing::Test {
protected:
    example_database() { copy_example_capture(copy_); }

    program_result_t run(std::vector<std::string> options) const
    {
        options.push_back("capture");
        return run_program(TRELVIS_PROGRAM, options, scratch_.path());
    }

    /// Every file of the db folder by name.
    std::map<std::string, std::string> database() const
    {
        std::map<std::string, std::string> files;
        for (const std::string& name : database_files) {
            files[name] = contents_of(copy_ / "db" / name);
        }
        return files;
    }

    scratch_directory_t scratch_;
    const fs::path copy_ = scratch_.path() / "capture";
};

/// The state file without the time it was written.
std::string without_creation_time(const std::string& state)
{
    return boost::regex_replace(state, boost::regex(" created=\"[0-9]+\""), "");
}

/// The utid of example-app's main thread, which runs on CPU 0 before any other thread; 0 without
/// a sample there.
std::uint64_t main_thread_utid(const capture_db_reader_t& reader)
{
    for (const auto& backtrace : reader.backtraces()) {
        if (backtrace.value.cpu == 0) {
            return backtrace.value.utid;
        }
    }
    return 0;
}

/// The index of a timeline view among the capture's, which follows the order in which the views
/// were first written; 0 when the capture has no such view.
std::uint64_t timeline_view_index(const capture_db_reader_t& reader, std::uint32_t view_uid)
{
    for (std::uint64_t index = 1; index <= 4; ++index) {
        for (const auto& record : reader.timeline_records(index, 0)) {
            if (const auto* view = std::get_if<db_view_definition_t>(&record.value); view != nullptr && view->view_uid == view_uid) {
                return index;
            }
        }
    }
    return 0;
}

/// A timeline view's definitions: its view records, its track names by uid and its tracks in the
/// order they were defined, each with the name of its parent ("-" at the top).
struct view_definitions_t {
    std::vector<db_view_definition_t> views;
    std::map<std::uint32_t, std::string> track_names;
    std::vector<std::pair<std::string, std::string>> tracks;
};

view_definitions_t view_definitions(const capture_db_reader_t& reader, std::uint64_t index)
{
    view_definitions_t d;
    for (const auto& record : reader.timeline_records(index, 0)) {
        if (const auto* view = std::get_if<db_view_definition_t>(&record.value)) {
            d.views.push_back(*view);
        }
        else if (const auto* track = std::get_if<db_track_definition_t>(&record.value)) {
            d.track_names[track->track_uid] = track->name;
            const auto parent = d.track_names.find(track->parent_track_uid);
            d.tracks.emplace_back(track->name, parent == d.track_names.end() ? "-" : parent->second);
        }
    }
    return d;
}

/// Generation ran to the end and the run finished: nothing but the capture's two lines, no
/// exception (a phase that refuses to run is a failure like any other), exit status 0.
void expect_run_finished(const program_result_t& result)
{
    EXPECT_TRUE(boost::regex_match(result.err, boost::regex("Analyzing capture\nAnalysis Finished\n"))) << result.err;
    EXPECT_EQ(result.err.find("Pass two"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Invalid db metadata"), std::string::npos) << result.err;
    EXPECT_EQ(result.exit_code, 0);
}

TEST_F(example_database, generation_writes_a_complete_folder_that_a_second_run_reuses)
{
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const std::map<std::string, std::string> first = database();
    for (const auto& [name, bytes] : first) {
        EXPECT_FALSE(bytes.empty()) << name << " is missing or empty";
    }
    EXPECT_EQ(first.at("index.db").substr(0, 12), std::string("10mrtSbD\x98\x03\0\0", 12));
    EXPECT_TRUE(boost::regex_search(first.at("state.xml"), boost::regex(" stop_time=\"9600000\"")))
        << first.at("state.xml");
    // The idle process and the workload's two processes: the worker, the helper and the tool exited.
    const std::string& applications = first.at("applications.xml");
    for (const char* pattern : {"<process [^>]*pid=\"0\"", "<process [^>]*pid=\"100\"[^>]*name=\"example-app\"",
                                "<thread [^>]*tid=\"100\" kernel", "<thread [^>]*tid=\"101\" end=\"[0-9]+\"",
                                "<thread [^>]*tid=\"102\" start=\"[0-9]+\" end=\"[0-9]+\"[^>]*name=\"example-helper\"",
                                "<process [^>]*pid=\"110\"[^>]*name=\"example-tool\""}) {
        EXPECT_TRUE(boost::regex_search(applications, boost::regex(pattern))) << pattern << "\n" << applications;
    }
    for (const char* path : {"/usr/bin/example-app", "/usr/lib/libexample.so", "/usr/bin/example-tool"}) {
        EXPECT_NE(first.at("executable_paths.xml").find("path=\"" + std::string(path) + "\" referenced=\"yes\""),
                  std::string::npos)
            << path << "\n" << first.at("executable_paths.xml");
    }
    // One backtrace per sample of the example's workload (12 + 6 on CPU 0, 8 on CPU 1, 10 on CPU 2)
    // and per read of its counter group (4 on CPU 2).
    EXPECT_EQ(capture_db_reader_t(copy_ / "db").backtraces().size(), 40u);

    const program_result_t again = run({"--verbose", "--no-backtrace", "--no-spe"});
    expect_run_finished(again);
    EXPECT_NE(again.out.find("    Total run time: 0.000000000\n"), std::string::npos) << again.out;
    EXPECT_EQ(database(), first);

    // Regenerated byte for byte: no hash-map order reaches a file.
    expect_run_finished(run({"--verbose", "--clean", "--no-backtrace", "--no-spe"}));
    std::map<std::string, std::string> regenerated = database();
    std::map<std::string, std::string> expected = first;
    regenerated["state.xml"] = without_creation_time(regenerated["state.xml"]);
    expected["state.xml"] = without_creation_time(expected["state.xml"]);
    EXPECT_EQ(regenerated, expected);
}

TEST_F(example_database, its_counters_reach_their_streams_and_counters_xml)
{
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const capture_db_reader_t reader(copy_ / "db");
    using analysis::db::db_root_type_key_t;
    struct counter_t {
        std::uint32_t key;
        std::string name;
        std::uint32_t max_device_no;
        std::size_t records;
        std::int64_t sum;
    };
    // The group's counts on CPU 2 go to the worker, which ran there throughout; the daemon read
    // each core's temperature and the board's battery five times; the GPU's hardware counters
    // arrived three times, the first values opening the first interval.
    const std::vector<counter_t> expected = {
        {10, "Example_cycles", 2, 4, 4 * 750000 + 6000},
        {11, "Example_instructions", 2, 4, 4 * 400000 + 120000},
        {12, "Example_temperature", 3, 20, 5 * (40 + 41 + 42 + 43) + 2 * 4},
        {13, "Board_battery", 0, 5, 80 + 80 + 79 + 79 + 78},
        {14, "example-core_freq", 2, 5, 2 * 1800000000LL + 1200000000 + 1400000000 + 1500000000},
        {40, "QELT_Vosk-M52_GPU_ACTIVE", 0, 2, -1 + 1200},
        {41, "QELT_Vosk-M52_JS0_JOBS", 0, 2, 7 + 9},
    };
    // The three job-slot counters have activity records instead of values.
    const std::vector<std::pair<std::uint32_t, std::string>> job_slots = {
        {gpu_capture_t::fragment_key, "QELT_Vosk-Paskel_fragment"},
        {gpu_capture_t::vertex_key, "QELT_Vosk-Paskel_vertex"},
        {gpu_capture_t::opencl_key, "QELT_Vosk-Paskel_opencl"}};
    const auto metadata = analysis::db::read::read_counters_metadata(copy_ / "db");
    EXPECT_EQ(metadata.static_counters.size(), expected.size() + job_slots.size());
    for (const auto& [key, name] : job_slots) {
        const auto found = metadata.static_counters.find(key);
        ASSERT_NE(found, metadata.static_counters.end()) << name;
        ASSERT_EQ(found->second.count(0), 1u) << name;
        EXPECT_EQ(found->second.at(0).definition->common.counter_name, name);
        EXPECT_FALSE(reader.has_counter(db_root_type_key_t::capture_counters, key)) << name;
        EXPECT_TRUE(reader.has_counter(db_root_type_key_t::capture_activity, key)) << name;
    }
    std::uint64_t worker = 0;
    for (const auto& backtrace : reader.backtraces()) {
        if (backtrace.value.cpu == 2) {
            worker = backtrace.value.utid;
        }
    }
    ASSERT_NE(worker, 0u);
    for (const counter_t& c : expected) {
        SCOPED_TRACE(c.name);
        const auto values = reader.counter_values(db_root_type_key_t::capture_counters, c.key);
        EXPECT_EQ(values.size(), c.records);
        std::int64_t sum = 0;
        for (const auto& record : values) {
            sum += record.value.value;
            if (c.key <= 11) {
                EXPECT_EQ(record.value.device, 2u);
                EXPECT_EQ(record.value.utid, worker);
            }
        }
        EXPECT_EQ(sum, c.sum);
        const auto found = metadata.static_counters.find(c.key);
        ASSERT_NE(found, metadata.static_counters.end());
        ASSERT_EQ(found->second.count(0), 1u);
        EXPECT_EQ(found->second.at(0).definition->common.counter_name, c.name);
        EXPECT_EQ(found->second.at(0).max_device_no, c.max_device_no);
    }
}

TEST_F(example_database, its_tracepoints_give_idle_frequency_and_marker_tracks)
{
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const capture_db_reader_t reader(copy_ / "db");
    using analysis::db::db_root_type_key_t;
    const auto timed = [](const auto& records) {
        std::vector<std::pair<std::int64_t, std::decay_t<decltype(records[0].value)>>> result;
        for (const auto& record : records) {
            result.emplace_back(record.time, record.value);
        }
        return result;
    };

    // Times from the capture's start. The CPUs' online and offline entries frame the idle levels:
    // CPU 2 enters level 0 (still running) and level 1 within it, then leaves both; CPU 1 enters
    // level 2 and leaves it; the text trace has CPU 3 enter level 1 and leave it, the binary
    // ftrace channels CPU 0 enter level 1 and leave it and CPU 1 enter level 0 and leave it.
    const std::vector<std::pair<std::int64_t, db_idle_t>> idle = {
        {0, {0, true}},       {0, {1, true}},        {0, {2, true}},       {0, {3, true}},
        {4650000, {2, true}}, {4700000, {2, false}}, {4800000, {1, false}}, {5000000, {3, false}},
        {5200000, {2, true}}, {5250000, {2, true}},  {5600000, {1, true}},  {6000000, {0, false}},
        {6400000, {0, true}}, {8000000, {1, true}},  {8001000, {1, true}},  {9000000, {3, true}},
        {9500000, {3, false}}, {9600000, {3, true}}};
    EXPECT_EQ(timed(reader.idle()), idle);

    // kHz become Hz, on the CPU the record names, of no thread.
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> frequencies;
    for (const auto& [time, value] : timed(reader.counter_values(db_root_type_key_t::capture_counters, 14))) {
        frequencies.emplace_back(time, value.device, value.value);
        EXPECT_EQ(value.utid, ~std::uint64_t{0});
    }
    EXPECT_EQ(frequencies, (std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>>{
                               {600000, 0, 1800000000}, {1050000, 2, 1800000000}, {4650000, 2, 1200000000},
                               {7000000, 1, 1400000000}, {9520000, 1, 1500000000}}));

    // The main thread wrote the markers.
    const std::uint64_t main_thread = main_thread_utid(reader);
    ASSERT_NE(main_thread, 0u);
    // The trackers' sources are the groups' interned names, in order of first use: the nested
    // group's 2, the asynchronous group's 3.
    constexpr std::uint64_t nested = 2;
    constexpr std::uint64_t async = 3;
    constexpr std::int32_t outermost = -2147483647 - 1;
    constexpr std::int32_t first_cookie = 2147483647;
    constexpr std::uint32_t closing = 0xffd0d0d0u;
    const auto u = main_thread;
    const std::vector<std::pair<std::int64_t, db_annotation_t>> annotations = {
        {900000, db_group_name_t{u, nested, 0, "Android Flamechart"}},
        {900000, db_channel_name_t{u, nested, outermost, 0, "Android Flamechart"}},
        {900000, db_text_t{u, nested, outermost, 0x4000000, "run_work"}},
        {1100000, db_group_name_t{u, async, 0, "Android Async"}},
        {1100000, db_channel_name_t{u, async, first_cookie, 0, "Android Async"}},
        {1100000, db_text_t{u, async, first_cookie, 0x1000000, "load_library"}},
        {1300000, db_text_t{u, async, first_cookie, closing, ""}},
        {2900000, db_channel_name_t{u, nested, outermost + 1, 0, "Android Flamechart"}},
        {2900000, db_text_t{u, nested, outermost + 1, 0x2000000, "scale"}},
        {3800000, db_text_t{u, nested, outermost + 1, closing, ""}},
        {3850000, db_text_t{u, nested, outermost, closing, ""}},
        // The text trace's slice, at the outermost level again.
        {9550000, db_text_t{u, nested, outermost, 0x1000000, "traced_frame"}},
        {9580000, db_text_t{u, nested, outermost, closing, ""}}};
    // The GPU channel's image and the annotation channel's records (source 1) are annotations of
    // their own.
    auto markers = timed(reader.annotations());
    std::erase_if(markers, [](const auto& marker) { return from_a_channel(marker.second); });
    EXPECT_EQ(markers, annotations);

    // The atrace counter of the work items left, of the main thread, under the key of its name.
    std::vector<std::pair<std::int64_t, std::int64_t>> work_items;
    for (const auto& [time, value] : timed(reader.counter_values(db_root_type_key_t::atrace_counters, 0))) {
        work_items.emplace_back(time, value.value);
        EXPECT_EQ(value.utid, main_thread);
    }
    EXPECT_EQ(work_items, (std::vector<std::pair<std::int64_t, std::int64_t>>{{950000, 12}, {3000000, 4}, {3860000, 0}}));
    const auto metadata = analysis::db::read::read_counters_metadata(copy_ / "db");
    ASSERT_EQ(metadata.atrace_counters.size(), 1u);
    ASSERT_EQ(metadata.atrace_counters.count(0), 1u);
    ASSERT_EQ(metadata.atrace_counters.at(0).count(0), 1u);
    EXPECT_EQ(*metadata.atrace_counters.at(0).at(0).definition, "work_items");
}

// The GPU channel's OpenCL work is example-app's main thread's: its host calls, job-slot starts and
// image are that thread's, at the times from the capture's start that the driver sent.
TEST_F(example_database, its_gpu_channels_give_the_opencl_view_job_slots_counters_an_image_and_warnings)
{
    using g = gpu_capture_t;
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const capture_db_reader_t reader(copy_ / "db");
    using analysis::db::db_root_type_key_t;
    const std::uint64_t main_thread = main_thread_utid(reader);
    ASSERT_NE(main_thread, 0u);
    constexpr std::uint64_t nobody = ~std::uint64_t{0};

    // The view's definitions: the tracks with the names of their parents.
    const std::uint64_t opencl = timeline_view_index(reader, 19901127);
    ASSERT_NE(opencl, 0u);
    auto [views, track_names, tracks] = view_definitions(reader, opencl);
    EXPECT_EQ(views, (std::vector<db_view_definition_t>{{19901127, nobody, "OpenCL"}}));
    const std::string context = "OpenCL Context: 0x5500aa10";
    EXPECT_EQ(tracks, (std::vector<std::pair<std::string, std::string>>{
                          {"Host", "-"}, {"Thread 100", "Host"}, {context, "-"}, {g::device_name, context},
                          {"Queue 0", g::device_name}, {"Job Chain", "Queue 0"}, {"Execution", "Queue 0"},
                          {"Sync", "Queue 0"}, {"Memory", "Queue 0"}}));

    // The jobs by time, track and name, their dependencies named "name@time". Command A's three
    // profiled kernels form a chain; command B waits for A and has no profiling times, so it is
    // emitted at its release and again when the pass ends; the blocking clFinish is on "Sync".
    using job_t = std::tuple<std::int64_t, std::string, std::string, std::int64_t, std::vector<std::string>>;
    std::map<std::uint32_t, std::string> job_names;
    std::vector<std::pair<std::int64_t, db_job_t>> records;
    for (const auto& record : reader.timeline_records(opencl, 1)) {
        const auto* job = std::get_if<db_job_t>(&record.value);
        ASSERT_NE(job, nullptr);
        job_names.try_emplace(job->job_uid, job->name + "@" + std::to_string(record.time));
        records.emplace_back(record.time, *job);
    }
    std::vector<job_t> jobs;
    for (const auto& [time, job] : records) {
        std::vector<std::string> dependencies;
        for (const std::uint32_t uid : job.dependencies) {
            dependencies.push_back(job_names.count(uid) != 0 ? job_names.at(uid) : std::to_string(uid));
        }
        jobs.emplace_back(time, track_names[job.track_uid], job.name, job.duration, dependencies);
    }
    std::sort(jobs.begin(), jobs.end());
    const std::string host = "Thread 100";
    EXPECT_EQ(jobs, (std::vector<job_t>{{212, host, "vector_add", 0, {}},
                                        {222, host, "scale", 0, {}},
                                        {232, host, "reduce", 0, {}},
                                        {305, host, "scale", 0, {}},
                                        {305, host, "scale", 0, {}},
                                        {510, "Execution", "vector_add", 80, {}},
                                        {510, "Job Chain", "3jobs", 190, {"vector_add@510", "scale@600", "reduce@650"}},
                                        {600, "Execution", "scale", 40, {"vector_add@510"}},
                                        {650, "Execution", "reduce", 50, {"scale@600"}},
                                        {730, "Execution", "scale", 50, {}},
                                        {730, "Execution", "scale", 50, {"3jobs@510"}},
                                        {800, "Sync", "clFinish", 0, {}}}));

    // Job-slot activity: busy (slot 1) of the main thread, whose user-space atoms the fragment and
    // vertex slots run, a switch to the fragment slot's second atom, idle (slot 0); the opencl
    // slot's atom has no thread.
    const auto activity = [&](std::uint32_t key) {
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::uint64_t>> result;
        for (const auto& record : reader.activities(db_root_type_key_t::capture_activity, key)) {
            EXPECT_FALSE(record.value.stop);
            result.emplace_back(record.time, record.value.slot, record.value.utid);
        }
        return result;
    };
    using slot_t = std::vector<std::tuple<std::int64_t, std::uint32_t, std::uint64_t>>;
    EXPECT_EQ(activity(g::fragment_key), (slot_t{{500, 1, main_thread}, {600, 1, main_thread}, {700, 0, nobody}}));
    EXPECT_EQ(activity(g::vertex_key), (slot_t{{540, 1, main_thread}, {650, 0, nobody}}));
    EXPECT_EQ(activity(g::opencl_key), (slot_t{{560, 1, nobody}, {680, 0, nobody}}));

    // The hardware counters as deltas over the time since their previous values; the first values
    // open the first interval, 0xFFFFFFFF reads as -1.
    const auto values = [&](std::uint32_t key) {
        std::vector<std::pair<std::int64_t, db_counter_value_t>> result;
        for (const auto& record : reader.counter_values(db_root_type_key_t::capture_counters, key)) {
            result.emplace_back(record.time, record.value);
        }
        return result;
    };
    using counter_t = std::vector<std::pair<std::int64_t, db_counter_value_t>>;
    EXPECT_EQ(values(g::gpu_active_key), (counter_t{{0, {0, nobody, 450, -1}}, {450, {0, nobody, 300, 1200}}}));
    EXPECT_EQ(values(g::js0_jobs_key), (counter_t{{0, {0, nobody, 450, 7}}, {450, {0, nobody, 300, 9}}}));

    // The image as a "GPU1" blob of the main thread: its header words re-packed little-endian.
    std::vector<std::pair<std::int64_t, db_visual_t>> visuals;
    for (const auto& record : reader.annotations()) {
        if (const auto* visual = std::get_if<db_visual_t>(&record.value)) {
            visuals.emplace_back(record.time, *visual);
        }
    }
    const std::string blob = std::string("GPU1\x18\0\0\0\x80\x02\xe0\x01\x03\0\0\0", 16) +
                             std::string("\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 16) + g::image_bytes();
    db_visual_t image{main_thread, {}};
    for (const char c : blob) {
        image.image.push_back(static_cast<std::byte>(c));
    }
    // The annotation channel's picture comes first, as it sent it.
    db_visual_t annotated{main_thread, {}};
    for (const char c : annotation_capture_t::image_bytes()) {
        annotated.image.push_back(static_cast<std::byte>(c));
    }
    EXPECT_EQ(visuals, (std::vector<std::pair<std::int64_t, db_visual_t>>{{60, annotated}, {600, image}}));

    // Command B's approximate times, the second channel's unsupported protocol version, and the
    // events CPU 1's binary ftrace channel missed.
    std::vector<db_warning_t> warnings = read_db_warnings(copy_ / "db");
    std::sort(warnings.begin(), warnings.end(), [](const db_warning_t& a, const db_warning_t& b) { return a.title < b.title; });
    EXPECT_EQ(warnings, (std::vector<db_warning_t>{
                            {"Incomplete Capture", "corruption", "high", "Missed some ftrace events on CPU 1"},
                            {"OpenCL Timestamps", "opencl", "low",
                             "OpenCL command start/stop times are approximate. For precise times, ensure the "
                             "CL_QUEUE_PROFILING_ENABLE flag is set when you create a command queue with clCreateCommandQueue."},
                            {"Protocol Error", "pellux_protocol", "medium", "The Vosk protocol version 4 is not supported"}}));
}

// The inference runtime's calls are filed under example-app's main thread, its process id.
TEST_F(example_database, its_neural_network_channel_gives_the_nevrix_view_its_tracks_and_layer_jobs)
{
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const capture_db_reader_t reader(copy_ / "db");
    const std::uint64_t index = timeline_view_index(reader, 9999);
    ASSERT_NE(index, 0u) << "no Nevrix timeline view";
    auto [views, track_names, tracks] = view_definitions(reader, index);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].name, "Nevrix timeline");
    EXPECT_EQ(views[0].process_utid, main_thread_utid(reader));
    EXPECT_EQ(tracks, (std::vector<std::pair<std::string, std::string>>{{"mobilenet", "-"},
                                                                        {"A", "mobilenet"},
                                                                        {"B", "mobilenet"},
                                                                        {"workload:CpuRef", "A"},
                                                                        {"workload:GpuAcc", "B"}}));

    using layer_job_t = std::tuple<std::int64_t, std::string, std::string, std::int64_t, std::vector<std::uint32_t>>;
    std::vector<layer_job_t> layer_jobs;
    std::vector<std::pair<std::int64_t, std::string>> starts;
    for (const auto& record : reader.timeline_records(index, 1)) {
        if (const auto* job = std::get_if<db_job_t>(&record.value)) {
            layer_jobs.emplace_back(record.time, track_names[job->track_uid], job->name, job->duration, job->dependencies);
        }
        else if (const auto* start = std::get_if<db_job_start_t>(&record.value)) {
            starts.emplace_back(record.time, track_names[start->track_uid]);
        }
    }
    EXPECT_EQ(starts, (std::vector<std::pair<std::int64_t, std::string>>{
                          {200, "mobilenet"}, {300, "workload:CpuRef"}, {450, "workload:GpuAcc"}}));
    EXPECT_EQ(layer_jobs, (std::vector<layer_job_t>{{300, "A", "Job of layer:A", 100, {1}},
                                                    {450, "B", "Job of layer:B", 150, {1, 4}}}));
}

// The annotation channel of example-app's main thread: its texts and names, bookmarks and image
// under key 4, its frame times under key 7 and its render state under key 0, and its timeline.
TEST_F(example_database, its_annotation_channel_gives_annotations_counters_activities_and_a_timeline)
{
    using a = annotation_capture_t;
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const capture_db_reader_t reader(copy_ / "db");
    using analysis::db::db_root_type_key_t;
    const std::uint64_t u = main_thread_utid(reader);
    ASSERT_NE(u, 0u);

    std::vector<std::pair<std::int64_t, db_annotation_t>> annotations;
    for (const auto& record : reader.annotations()) {
        if (from_a_channel(record.value) && !std::holds_alternative<db_visual_t>(record.value)) {
            annotations.emplace_back(record.time, record.value);
        }
    }
    EXPECT_EQ(annotations, (std::vector<std::pair<std::int64_t, db_annotation_t>>{
                               {0, db_group_name_t{u, 1, 1, "Rendering"}},
                               {10, db_channel_name_t{u, 1, 2, 1, "Draw calls"}},
                               {20, db_text_t{u, 1, 2, 0xFFD0D0D0, "draw"}},
                               {30, db_text_t{u, 1, 2, 0xFF112233, "present"}},
                               {40, db_bookmark_t{u, 0xFFD0D0D0, "frame start"}},
                               {50, db_bookmark_t{u, 0xFFFF0000, "frame end"}}}));

    std::vector<std::pair<std::int64_t, std::int64_t>> frame_times;
    for (const auto& record : reader.counter_values(db_root_type_key_t::annotation_counters, a::frame_time_key)) {
        frame_times.emplace_back(record.time, record.value.value);
        EXPECT_EQ(record.value.utid, u);
    }
    EXPECT_EQ(frame_times, (std::vector<std::pair<std::int64_t, std::int64_t>>{{100, 40}, {200, 80}}));
    std::vector<std::pair<std::int64_t, db_activity_t>> states;
    for (const auto& record : reader.activities(db_root_type_key_t::annotation_activity, a::render_state_key)) {
        states.emplace_back(record.time, record.value);
    }
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].first, 110);
    EXPECT_FALSE(states[0].second.stop);
    EXPECT_EQ(states[0].second.slot, 1u);
    EXPECT_EQ(states[1].first, 160);
    EXPECT_TRUE(states[1].second.stop);
    EXPECT_NE(contents_of(copy_ / "db" / "counters.xml").find("title=\"Frame time\" name=\"Frame time\" description=\"Time "
                                                              "spent on a frame\" units=\"ms\" devtype_basic=\"system-wide\" "
                                                              "multiplier=\"0.25\""),
              std::string::npos);

    const std::uint64_t view = timeline_view_index(reader, a::view_uid);
    ASSERT_NE(view, 0u);
    std::vector<std::string> timeline;
    for (const auto& record : reader.timeline_records(view, 0)) {
        if (const auto* view = std::get_if<db_view_definition_t>(&record.value)) {
            timeline.push_back(std::to_string(record.time) + " view " + view->name);
        } else if (const auto* track = std::get_if<db_track_definition_t>(&record.value)) {
            timeline.push_back(std::to_string(record.time) + " track " + track->name);
        }
    }
    for (const auto& record : reader.timeline_records(view, 1)) {
        if (const auto* job = std::get_if<db_job_t>(&record.value)) {
            timeline.push_back(std::to_string(record.time) + " job " + job->name + " " + std::to_string(job->duration));
        }
    }
    EXPECT_EQ(timeline, (std::vector<std::string>{"-1 track Frames", "-1 view Annotated", "-1 track Render",
                                                  "300 job draw 50", "360 job blit 20"}));
}

TEST_F(example_database, the_database_tool_validates_the_generated_database)
{
    expect_run_finished(run({"--verbose", "--no-backtrace", "--no-spe"}));
    const program_result_t dump = run_program(TRELVIS_DBTOOL, {"dump", (copy_ / "db").string()}, scratch_.path());
    EXPECT_EQ(dump.exit_code, 0) << dump.err;
    // Directory 11 holds the idle stream: the online and offline entries of the example among its
    // idle levels, in the second chunk of data.db: the annotation channel's streams, created
    // before it, hold the first.
    EXPECT_NE(dump.out.find("directory 8 key 11 parent 0"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("entry 5000000:7 at 1048590+2 record 0300"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("entry 9000000:15 at 1048606+2 record 0301"), std::string::npos) << dump.out;
}

}
}
