/*
 * Checks the text that the streams command prints for a generated capture database against the
 * values put into the capture. A test that reads records first generates the database in a scratch
 * directory, then runs the command into a string. The output is split into lines, and records_of
 * parses them and keeps those of one key and path, so tests compare fields by name. Counters, core
 * states, threads and samples come from the example capture, timeline and annotation records from
 * scripted channel handlers. The last test passes argument lists instead and looks at the exit
 * status and the logged error.
 */
#include "generate_command.hpp"
#include "streams_command.hpp"

#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/frame.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/channels/scripted_channel.hpp"
#include "test_support/example_capture.hpp"
#include "test_support/quiet_generation_progress.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/generation/channel_handlers.hpp"
#include "zqcformat/generation/generate_db.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include "captures/capture_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

/// One line of the streams command taken apart.
struct line_t {
    // Text rather than a number, because warning lines go through the same parser with the word
    // "warning" here. Such a line has no time in third place, so reading stops there, its fields
    // stay empty, and it matches no numeric key.
    std::string key;
    std::string path;
    std::int64_t time = 0;
    std::string kind;
    std::map<std::string, std::string> fields;
};

/// Fields hold no blank except inside quotes.
line_t parse_line(const std::string& text)
{
    std::istringstream in(text);
    line_t line;
    in >> line.key >> line.path >> line.time >> line.kind;
    std::string rest;
    std::getline(in, rest);
    std::size_t at = 0;
    // Each round takes one name=value pair. Text without a further equals sign, such as trailing
    // blanks, ends the loop.
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ') {
            ++at;
        }
        const std::size_t equals = rest.find('=', at);
        if (equals == std::string::npos) {
            break;
        }
        std::size_t end = equals + 1;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value: in name="Queue \"0\"" the scan runs on to the last quote.
        if (end < rest.size() && rest[end] == '"') {
            for (++end; end < rest.size() && rest[end] != '"'; ++end) {
                end += rest[end] == '\\' ? 1 : 0;
            }
            // Steps past the closing quote, so quotes and escapes stay in the value; the tests
            // therefore write them into the strings they expect.
            ++end;
        } else {
            // The last field has no blank after it; find then returns npos, which min brings down
            // to the end of the text.
            end = std::min(rest.find(' ', end), rest.size());
        }
        line.fields[rest.substr(at, equals - at)] = rest.substr(equals + 1, end - equals - 1);
        at = end;
    }
    return line;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

/// The command's output on the capture: its exit status and its lines.
std::pair<int, std::vector<std::string>> streams(const boost::filesystem::path& capture,
                                                 std::optional<std::uint64_t> key = std::nullopt)
{
    std::ostringstream out;
    // Without a key the whole database is printed with its warnings; a key limits the output to
    // that first level.
    const int status = tools::run_streams_command(capture, key, out);
    return {status, lines_of(out.str())};
}

/// The records of one stream, in the command's order.
std::vector<line_t> records_of(const std::vector<std::string>& lines, const std::string& key, const std::string& path)
{
    std::vector<line_t> records;
    for (const auto& text : lines) {
        line_t line = parse_line(text);
        // The path must match in full, so "0/1/0" does not take in the records of "0/1/1".
        if (line.key == key && line.path == path) {
            records.push_back(std::move(line));
        }
    }
    return records;
}

TEST(streams_command, prints_the_generated_example_capture_with_the_values_its_writer_put_in)
{
    const scratch_directory_t scratch;
    const auto capture = scratch.path() / "capture";
    // Generation writes its database into the capture directory, so the test works on a copy and
    // leaves the example as it was.
    copy_example_capture(capture);
    std::ostringstream generated;
    ASSERT_EQ(tools::run_generate_command(capture, generated), 0) << generated.str();
    const auto [status, lines] = streams(capture);
    ASSERT_EQ(status, 0);

    // Once a millisecond the daemon read each of the four cores' temperature (key 12: 40 plus the
    // core, one more every other reading) and the board's battery (key 13: 80 less half the count).
    std::map<std::string, std::vector<std::string>> temperatures;
    std::vector<std::int64_t> times;
    for (const auto& r : records_of(lines, "8", "12/0")) {
        temperatures[r.fields.at("device")].push_back(r.fields.at("value"));
        EXPECT_EQ(r.fields.at("utid"), "-1");
        times.push_back(r.time);
    }
    for (int core = 0; core < 4; ++core) {
        // Core 2, for example, reads 42, 43, 42, 43, 42.
        const auto v = [core](int k) { return std::to_string(40 + core + k % 2); };
        EXPECT_EQ(temperatures[std::to_string(core)], (std::vector<std::string>{v(0), v(1), v(2), v(3), v(4)}));
    }
    // Four cores with five readings each. The entries come in rounds of four, so times[4] opens
    // the second round, 1,000,000 ns after the first.
    ASSERT_EQ(times.size(), 20u);
    EXPECT_EQ(times[4] - times[0], 1000000);
    std::vector<std::string> battery;
    for (const auto& r : records_of(lines, "8", "13/0")) {
        battery.push_back(r.fields.at("value"));
    }
    // Halves are whole numbers: readings 0 to 4 take off 0, 0, 1, 1 and 2.
    EXPECT_EQ(battery, (std::vector<std::string>{"80", "80", "79", "79", "78"}));

    // The perf group's cycle (key 10) and instruction (key 11) counts of the worker on CPU 2.
    for (const auto& [path, first, step] : {std::tuple{"10/0", 750000, 1000}, std::tuple{"11/0", 400000, 20000}}) {
        const auto reads = records_of(lines, "8", path);
        ASSERT_EQ(reads.size(), 4u) << path;
        for (std::size_t k = 0; k < reads.size(); ++k) {
            // Cycles run 750000, 751000, 752000, 753000 and instructions 400000, 420000, 440000,
            // 460000.
            EXPECT_EQ(reads[k].fields.at("value"), std::to_string(first + static_cast<int>(k) * step)) << path;
            EXPECT_EQ(reads[k].fields.at("device"), "2") << path;
        }
    }

    // Core 3 went offline at 5 ms and came back at 9 ms; the text trace has it idle from 9.5 ms to
    // 9.6 ms.
    std::vector<std::string> core_3;
    for (const auto& r : records_of(lines, "11", "0")) {
        if (r.fields.at("core") == "3") {
            // Time and state are joined in one string so that a single comparison covers values,
            // order and count.
            core_3.push_back(std::to_string(r.time) + " " + r.fields.at("state"));
        }
    }
    // Offline and idle both print as state 0: the one at 5 ms is the core going offline, the one
    // at 9.5 ms is idle.
    EXPECT_EQ(core_3, (std::vector<std::string>{"0 1", "5000000 0", "9000000 1", "9500000 0", "9600000 1"}));

    // The worker, the tool and the helper exit; the main thread runs to the end.
    std::vector<std::int64_t> exits;
    for (const auto& r : records_of(lines, "12", "0")) {
        if (r.kind == "thread_exit") {
            exits.push_back(r.time);
        }
    }
    EXPECT_EQ(exits, (std::vector<std::int64_t>{4500000, 4600000, 6000000}));

    // 36 timer samples and 4 group reads; SPE sampled CPUs 0 and 2 only.
    EXPECT_EQ(records_of(lines, "5", "0").size(), 40u);
    const auto spe = records_of(lines, "13", "0");
    // An empty stream would let the loop below pass without checking anything.
    ASSERT_FALSE(spe.empty());
    for (const auto& r : spe) {
        EXPECT_TRUE(r.fields.at("cpu") == "0" || r.fields.at("cpu") == "2") << r.fields.at("cpu");
    }

    // One key alone; the example's warnings are its GPU channels' two, last.
    const auto [key_status, key_lines] = streams(capture, 11);
    EXPECT_EQ(key_status, 0);
    std::vector<std::string> key_11;
    // The blank after 11 keeps out longer keys that begin with the same digits.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(key_11),
                 [](const std::string& line) { return line.rfind("11 ", 0) == 0; });
    // Equality with the filtered full output also shows that asking for one key prints no
    // warnings.
    EXPECT_EQ(key_lines, key_11);
    std::vector<std::string> warnings;
    for (const std::string& line : lines) {
        if (line.rfind("warning ", 0) == 0) {
            warnings.push_back(line.substr(0, line.find(" category=")));
        }
    }
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{"warning title=\"OpenCL Timestamps\"", "warning title=\"Protocol Error\""}));
    // With fewer than two lines the unsigned subtraction below would wrap round.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("warning ", 0), 0u);
}

/// Handlers of the scripted protocol whose pass two turns "view", "job", "mark" and "image"
/// messages into timeline and annotation records of task 1/1.
zqcformat::capture::perfprotocol::detail::channel_handlers_t scripted_handlers()
{
    using namespace zqcformat;
    using enqueuer_t = pass_two::pass_two_enqueuer_t;
    // Both passes get scripted channels: the one for pass one is built on the frame index builder,
    // the one for pass two calls the lambda with a message, its time and the enqueuer. A message
    // that matches none of the four names pushes nothing.
    capture::perfprotocol::detail::channel_handlers_t handlers;
    handlers.pass_one.create = [](const state::external_channel_t&, const pass_one::vm_event_consumer_and_state_t&,
                                  state::external_frame_intermediate_index_builder_t& builder) {
        return std::make_unique<scripted_pass_one_channel_t>(builder);
    };
    handlers.pass_two = [](const state::external_channel_t&, pass_two::vm_pass_two_state_t& state) {
        return std::make_shared<scripted_pass_two_channel_t<enqueuer_t>>(
            state.enqueuer, "fd", [](const scripted_message_t& message, state::delta_timestamp_t t, enqueuer_t& enqueuer) {
                const pass_two::task_id_t task{1, true, 1};
                using task_t = pass_two::task_id_t;
                if (message.text == "view") {
                    // The uid 19901127 ties view, track and job together, and track uid 5 ties the
                    // job to its track, so these values have to change together.
                    enqueuer.push(t, pass_two::cam_view_definition_event_t<task_t>{task, 19901127, "OpenCL"});
                    // The parent uid 0xFFFFFFFF is expected in print as 4294967295, and the quotes
                    // in the name put the escaping to the test.
                    enqueuer.push(t, pass_two::cam_track_definition_event_t<task_t>{task, 19901127, 5, 0xFFFFFFFFu,
                                                                                    "Queue \"0\""});
                } else if (message.text == "job") {
                    enqueuer.push(t, pass_two::cam_job_event_t<task_t>{19901127, 9, 5, 50, 0x02000000u, 3, task,
                                                                       "3jobs", "l", {7, 8}});
                } else if (message.text == "mark") {
                    enqueuer.push(t, pass_two::annotation_bookmark_event_t<task_t>{task, 0xFF112233u, "here"});
                } else if (message.text == "image") {
                    // Printed as hexadecimal, the letters G, P, U and 1 give 47, 50, 55 and 31.
                    enqueuer.push(t, pass_two::annotation_visual_event_t<task_t>{
                                         task, "", {std::byte{'G'}, std::byte{'P'}, std::byte{'U'}, std::byte{'1'}}});
                }
            });
    };
    return handlers;
}

TEST(streams_command, prints_timeline_and_annotation_records_and_the_warnings_of_a_generated_capture)
{
    const scratch_directory_t scratch;
    const capture_writer_t capture(scratch.path() / "capture");
    capture.write_captured_xml("perf", "920");
    data_file_builder_t file;
    file.frame(summary_frame_builder_t().message(summary_message_t{}).core(0, 0x41d03, "Faldron-Wren").frame());
    for (const frame_t& frame :
         channel_frames(3, channel_stream("ANNOTATE 1", "t100 view;t300 job;w \"odd\" text;t400 mark;t500 image;"),
                        {7})) {
        file.frame(frame);
    }
    capture.write_data_file(0, file);
    cancellation_predicate_t cancelled;
    quiet_generation_progress_t progress;
    recording_log_sink_t log;
    // The streams command needs a finished database, so any result but success stops the test
    // here.
    ASSERT_EQ(zqcformat::capture::generate_db_with_channel_handlers(
                  cancelled, analysis::capture_directory_t(capture.root()), progress, scripted_handlers()),
              zqcformat::capture::analysis_result_t::success);

    const auto [status, lines] = streams(capture.root());
    ASSERT_EQ(status, 0);
    // Definitions at -1 in stream 0 and the job at its capture time in stream 1 of the view's
    // directory (its first view index) under the machine's directory.
    const auto definitions = records_of(lines, "6", "0/1/0");
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(definitions[0].time, -1);
    EXPECT_EQ(definitions[0].kind, "view_definition");
    EXPECT_EQ(definitions[0].fields.at("view_uid"), "19901127");
    EXPECT_EQ(definitions[0].fields.at("name"), R"("OpenCL")");
    EXPECT_EQ(definitions[1].kind, "track_definition");
    EXPECT_EQ(definitions[1].fields.at("parent_track_uid"), "4294967295");
    EXPECT_EQ(definitions[1].fields.at("name"), R"("Queue \"0\"")");
    const auto jobs = records_of(lines, "6", "0/1/1");
    ASSERT_EQ(jobs.size(), 1u);
    // The job is scripted at 300 and the view, the earliest message, at 100, which gives a capture
    // time of 200. The bookmark scripted at 400 comes to 300 in the same way.
    EXPECT_EQ(jobs[0].time, 200);
    EXPECT_EQ(jobs[0].kind, "job");
    // The whole map is compared, so an extra field fails the test too, which lookups by name would
    // not show.
    EXPECT_EQ((std::map<std::string, std::string>{{"job_uid", "9"},
                                                   {"track_uid", "5"},
                                                   {"duration", "50"},
                                                   {"colour", "0x02000000"},
                                                   {"value", "3"},
                                                   {"dependencies", "[7,8]"},
                                                   {"name", R"("3jobs")"},
                                                   {"label", R"("l")"}}),
              jobs[0].fields);

    const auto annotations = records_of(lines, "4", "0");
    ASSERT_EQ(annotations.size(), 2u);
    EXPECT_EQ(annotations[0].time, 300);
    EXPECT_EQ(annotations[0].kind, "bookmark");
    EXPECT_EQ(annotations[0].fields.at("colour"), "0xFF112233");
    EXPECT_EQ(annotations[0].fields.at("text"), R"("here")");
    EXPECT_EQ(annotations[1].kind, "visual");
    EXPECT_EQ(annotations[1].fields.at("image"), "47505531");

    ASSERT_FALSE(lines.empty());
    // The w message of the script ends up as this warning, with the quotes around its first word
    // escaped in print.
    EXPECT_EQ(lines.back(), R"(warning title="Test Warning" category=misc severity=low text="\"odd\" text")");
}

TEST(streams_command, refuses_a_capture_without_a_database_and_arguments_it_does_not_know)
{
    const scratch_directory_t scratch;
    const std::string dir = scratch.path().string();
    struct case_t {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    // Status 2 stands for arguments the command cannot use, 1 for a valid call on a directory
    // without a database. The directory has none in any case here, so "--key x" ending with 2
    // shows that the arguments are judged first.
    const std::vector<case_t> cases = {
        {{dir}, 1, "No capture database in " + dir + " (generate it first)"},
        {{dir, "--key", "4"}, 1, "No capture database in " + dir + " (generate it first)"},
        {{dir, "--key", "x"}, 2, "Not a first-level key: x"},
        {{dir, "--key", "-1"}, 2, "Not a first-level key: -1"},
        {{dir, "--key"}, 2, "Usage: trelvis-capturetool streams DIR [--key K]"},
        {{dir, "--kind", "4"}, 2, "Usage: trelvis-capturetool streams DIR [--key K]"},
        {{}, 2, "Usage: trelvis-capturetool streams DIR [--key K]"},
    };
    for (const auto& c : cases) {
        // A new sink for each case starts without records, so the count below belongs to this run
        // alone; it has to exist before the command runs to receive the error.
        recording_log_sink_t log(logging::log_level_t::error);
        std::ostringstream out;
        EXPECT_EQ(tools::run_streams_command(c.arguments, out), c.status) << c.error;
        // Errors go to the log, so the output stream stays empty for whoever parses the records.
        EXPECT_EQ(out.str(), "");
        ASSERT_EQ(log.records.size(), 1u) << c.error;
        EXPECT_EQ(log.records[0].message, c.error);
    }
}

}
}
