/*
 * Runs whole database generations over small captures written into a scratch folder and checks
 * four things: the result code, the progress reports, the debug log and what is left under db. The
 * tests share one pattern: write captured.xml and data files, call one of the generate_db entry
 * points, then compare the lines that the progress recorder gathered. The same recorder is also
 * the means of cancelling, as its hook runs inside a report and can cancel the predicate that
 * generation is polling. Loops over cases reuse one capture folder in several tests, so those
 * delete db or the whole folder first to keep one case's output from deciding the next.
 */
#include "zqcformat/generation/generate_db.hpp"

#include "zqcformat/generation/channel_handlers.hpp"

#include "analysis/db/read/kernel_symbols_metadata_reader.hpp"
#include "core/codec_error.hpp"
#include "test_support/capture/external_frame_builder.hpp"
#include "test_support/capture/frame.hpp"
#include "test_support/capture_db_reader.hpp"
#include "test_support/channels/scripted_channel.hpp"
#include "test_support/file_contents.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace corvane::zqcformat::capture {
namespace {

using step_t = zqcformat_progress_step_t;

/// Notes every report as a line; a hook may cancel on any of them.
class recording_progress_t final : public abstract_progress_monitor_consumer_t<step_t> {
public:
    // Only step, done and total go into the line. The unnamed numbers are left out, so expected
    // lines can be written down as fixed text.
    void on_progress(step_t step, std::uint64_t, std::uint64_t done, std::uint64_t total, std::uint64_t) override
    {
        note("step " + std::to_string(static_cast<unsigned>(step)) + " " + std::to_string(done) + "/"
             + std::to_string(total));
    }
    void on_progress_continued(step_t step, std::uint64_t, std::uint64_t done, std::uint64_t total,
                               std::uint64_t) override
    {
        // The word "within" keeps reports from inside a step apart from those of on_progress. Pass
        // one counts files in the "step" lines and bytes in the "within" lines, so "step 1 0/1"
        // can be followed by "within 1 4/40".
        note("within " + std::to_string(static_cast<unsigned>(step)) + " " + std::to_string(done) + "/"
             + std::to_string(total));
    }
    void on_step_finished(step_t step, std::uint64_t) override
    {
        note("finished " + std::to_string(static_cast<unsigned>(step)));
    }
    void on_finished(std::uint64_t) override { note("run finished"); }

    // In order of arrival, over all runs the object is handed to; a test that reuses it clears it
    // between runs.
    std::vector<std::string> lines;
    // May stay unset. It is called on the reporting call itself, so whatever it does has happened
    // before generation goes on.
    std::function<void(const std::string&)> on_line;

private:
    void note(const std::string& line)
    {
        // Stored before the hook runs, so the report that triggers a cancellation is itself part
        // of the recorded lines.
        lines.push_back(line);
        if (on_line) {
            on_line(line);
        }
    }
};

/// A data file of n empty frames: pass one walks them without decoding anything.
std::string empty_frames(int n)
{
    // Each frame is 4 zero bytes, so empty_frames(10) is 40 bytes and pass one reports "within 1
    // 4/40" after the first of them. The explicit length is needed because the content is zero
    // bytes throughout.
    return std::string(static_cast<std::size_t>(4 * n), '\0');
}

// Gives each test its own scratch folder, capture writer, predicate, progress recorder and log
// sink. Tests that check cancellation case by case make a fresh predicate and recorder instead,
// since a predicate cancelled by one case would carry over to the next.
class generate_db_test : public testing::Test {
protected:
    // Uses the fixture's predicate and recorder, so repeated calls in one test add to the same
    // list of lines.
    analysis_result_t run() { return generate_db(cancelled, corvane::analysis::capture_directory_t(root()), progress); }

    const boost::filesystem::path& root() const { return capture.root(); }

    /// The debug line that ends every run.
    std::string result_line(const std::string& name) const
    {
        // The path is streamed rather than appended as a string, because Boost's stream operator
        // puts quotes around it and the logged line has to match exactly.
        std::ostringstream line;
        line << "DB Generation result = " << name << " for " << root();
        return line.str();
    }

    // Must stay ahead of the capture writer: members are initialised in order of declaration, and
    // the writer's path is built from this folder.
    test::scratch_directory_t folder;
    test::capture_writer_t capture{folder.path() / "capture"};
    cancellation_predicate_t cancelled;
    recording_progress_t progress;
    test::recording_log_sink_t log;
};

// Rejection has to come before any work: no progress line, no db folder, one debug line with the
// result, and a predicate that is left cancelled.
TEST_F(generate_db_test, leaves_a_capture_that_is_no_supported_perf_capture_untouched)
{
    struct case_t {
        std::string name;
        std::function<void(const test::capture_writer_t&)> write;
        analysis_result_t expected;
    };
    // Copies type and version into the returned function, since that function is stored in the
    // case table and runs long after this call has ended.
    const auto captured = [](const std::string& type, const std::string& version) {
        return [type, version](const test::capture_writer_t& c) { c.write_captured_xml(type, version); };
    };
    // 810 and 930 lie just outside the positive versions that the next test accepts, 811 and 929.
    // The negative ones are no single range: -919 and -931 enclose the accepted -920 and -930, yet
    // -100925 is accepted there as well, so comparing with a lowest bound alone would not do.
    const std::vector<case_t> cases = {
        {"no captured.xml", [](const test::capture_writer_t&) {}, analysis_result_t::invalid_capture_path},
        {"captured.xml is a folder", [](const test::capture_writer_t& c) { c.write("captured.xml/x", ""); },
         analysis_result_t::invalid_capture_path},
        {"other protocol", captured("other", "920"), analysis_result_t::unsupported_protocol_type},
        {"810", captured("perf", "810"), analysis_result_t::unsupported_protocol_version},
        {"930", captured("perf", "930"), analysis_result_t::unsupported_protocol_version},
        {"-919", captured("perf", "-919"), analysis_result_t::unsupported_protocol_version},
        {"-931", captured("perf", "-931"), analysis_result_t::unsupported_protocol_version},
        {"0", captured("perf", "0"), analysis_result_t::unsupported_protocol_version},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt for every case, as a captured.xml left by an earlier case would
        // spoil the one that needs it missing and the one that needs a folder of that name.
        boost::filesystem::remove_all(root());
        boost::filesystem::create_directories(root());
        // A data file that pass one would reject: the run must not get that far.
        capture.write_data_file(0, std::string("\x01\x00\x00\x00\x02", 5));
        c.write(capture);
        cancellation_predicate_t fresh;
        recording_progress_t fresh_progress;
        // The sink is shared by all cases while the check below compares the complete list of
        // debug messages, so older records have to go first.
        log.records.clear();
        EXPECT_EQ(generate_db(fresh, corvane::analysis::capture_directory_t(root()), fresh_progress), c.expected);
        EXPECT_TRUE(fresh()) << "image processing beside it is told to stop";
        EXPECT_TRUE(fresh_progress.lines.empty());
        EXPECT_FALSE(boost::filesystem::exists(root() / "db"));
        // The expected name comes from the result code's own stream operator, which lets one check
        // serve every code in the table.
        std::ostringstream name;
        name << c.expected;
        EXPECT_EQ(log.messages(logging::log_level_t::debug), (std::vector<std::string>{result_line(name.str())}));
    }

    // Here the capture folder itself does not exist, unlike the first case, where it exists
    // without a captured.xml. Both give the same result.
    cancellation_predicate_t fresh;
    EXPECT_EQ(generate_db(fresh, corvane::analysis::capture_directory_t(folder.path() / "missing"), progress),
              analysis_result_t::invalid_capture_path);
    EXPECT_TRUE(fresh());
}

// Acceptance is seen indirectly. The result is invalid_capture_path as for a bad folder, but the
// progress lines show that the version check was passed and pass one was started, whereas a
// refused version reports nothing at all.
TEST_F(generate_db_test, accepts_the_supported_protocol_versions_and_counts_their_data_files)
{
    // Without a first data file every supported capture ends after pass one reported 0 of 0.
    for (const std::string version : {"811", "929", "-920", "-930", "-100925"}) {
        SCOPED_TRACE(version);
        capture.write_captured_xml("perf", version);
        // The recorder belongs to the fixture, so without this the second version would be
        // compared with the lines of two runs.
        progress.lines.clear();
        EXPECT_EQ(run(), analysis_result_t::invalid_capture_path);
        EXPECT_EQ(progress.lines, (std::vector<std::string>{"step 1 0/0", "finished 1", "run finished"}));
    }
}

// In all three cases pass one counts 0 files: a gap at the first name hides a later file, and an
// empty file or a folder under that name does not count either.
TEST_F(generate_db_test, a_missing_or_empty_first_data_file_is_an_invalid_capture_path)
{
    struct case_t {
        const char* name;
        std::function<void(const test::capture_writer_t&)> write;
    };
    // The last case writes a file one level too deep, which turns the name of the first data file
    // into a folder.
    const case_t cases[] = {
        {"missing, with a second file", [](const test::capture_writer_t& c) { c.write_data_file(1, empty_frames(1)); }},
        {"empty", [](const test::capture_writer_t& c) { c.write_data_file(0, ""); }},
        {"a folder", [](const test::capture_writer_t& c) { c.write("0000000000/0000000000", empty_frames(1)); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        boost::filesystem::remove_all(root());
        boost::filesystem::create_directories(root());
        capture.write_captured_xml("perf", "920");
        c.write(capture);
        progress.lines.clear();
        EXPECT_EQ(run(), analysis_result_t::invalid_capture_path);
        // Only the first line is pinned here; it shows that the capture got past the version check
        // and that no data file was counted.
        EXPECT_EQ(progress.lines.front(), "step 1 0/0");
        EXPECT_FALSE(boost::filesystem::exists(root() / "db"));
    }
}

// Cancels once in the middle of pass one and once right after it, at the first report of step 2.
// Either way the run must end with cancelled, close the open step and leave no db folder.
TEST_F(generate_db_test, cancelling_from_the_progress_consumer_stops_the_run_before_the_database)
{
    struct case_t {
        const char* name;
        // Compared with the whole recorded line, so it has to be spelled exactly as the recorder
        // builds it.
        std::string cancel_at;
        std::string last_report;
    };
    // Ten empty frames of 4 bytes: every frame moves pass one on by 10 percent.
    const case_t cases[] = {
        {"after the first frame", "within 1 4/40", "within 1 4/40"},
        {"at the first indexing step", "step 2 0/0", "step 2 0/0"},
    };
    capture.write_captured_xml("perf", "920");
    capture.write_data_file(0, empty_frames(10));
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case because the hook cancels it; with a shared one the second case
        // would start out cancelled.
        cancellation_predicate_t fresh;
        recording_progress_t watching;
        watching.on_line = [&](const std::string& line) {
            if (line == c.cancel_at) {
                fresh.cancel();
            }
        };
        log.records.clear();
        EXPECT_EQ(generate_db(fresh, corvane::analysis::capture_directory_t(root()), watching),
                  analysis_result_t::cancelled);
        // Guards the index below. The last three lines are the cancelling report, the "finished"
        // line of its step and "run finished", so the report sits at size - 3.
        ASSERT_GE(watching.lines.size(), 3u);
        // Nothing is reported after the cancelling report but the end of its step and of the run.
        EXPECT_EQ(watching.lines[watching.lines.size() - 3], c.last_report);
        EXPECT_EQ(watching.lines.back(), "run finished");
        EXPECT_FALSE(boost::filesystem::exists(root() / "db"));
        EXPECT_TRUE(log.contains(logging::log_level_t::debug, result_line("cancelled")));
    }
}

// Pins the head and the tail of the progress lines and leaves what lies between them open. The
// capture has a summary frame alone, and the tail shows that no step 7 is reported then: "finished
// 6" is followed directly by the end of the run.
TEST_F(generate_db_test, a_complete_pass_one_runs_every_indexing_step_and_pass_two_into_the_db_folder)
{
    capture.write_captured_xml("perf", "920");
    test::data_file_builder_t file;
    file.frame(test::summary_frame_builder_t().message(test::summary_message_t{}).core(0, 0x41d03, "Faldron-Wren").frame());
    capture.write_data_file(0, file);
    EXPECT_EQ(run(), analysis_result_t::success);
    EXPECT_FALSE(cancelled());
    EXPECT_TRUE(boost::filesystem::is_regular_file(root() / "db" / "state.xml"));
    EXPECT_TRUE(log.contains(logging::log_level_t::debug, result_line("success")));
    const std::vector<std::string> steps(progress.lines.begin(), progress.lines.begin() + 2);
    // The file holds a single frame, so the first report within pass one already has done equal to
    // total, both being the file's size in bytes.
    EXPECT_EQ(steps, (std::vector<std::string>{"step 1 0/1", "within 1 " + std::to_string(file.bytes().size()) + "/"
                                                                  + std::to_string(file.bytes().size())}));
    // "step 1 1/1" says that the one data file is done. Steps 2 to 6 report 0/0, and each is
    // closed before the next one opens.
    const std::vector<std::string> expected_tail = {
        "step 1 1/1",   "finished 1", "step 2 0/0", "finished 2", "step 3 0/0",
        "finished 3",   "step 4 0/0", "finished 4", "step 5 0/0", "finished 5",
        "step 6 0/0",   "finished 6", "run finished",
    };
    ASSERT_GE(progress.lines.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(progress.lines.end() - static_cast<std::ptrdiff_t>(expected_tail.size()),
                                       progress.lines.end()),
              expected_tail);
}

// The symbols handed to the caller must equal what the reader gets from the db folder. Where a
// name would not survive that round trip, the run still succeeds but hands out nothing, so the
// caller has to cope with an empty optional.
TEST_F(generate_db_test, hands_out_the_kernel_symbols_its_file_reads_back_as_when_the_names_allow)
{
    struct case_t {
        const char* name;
        std::string kallsyms;  // empty: no kallsyms text
        bool handed_out;
    };
    // The second case mixes what a plain list would hide: addresses out of order, a module symbol,
    // a data symbol and two names at ffff800010000000. In XML a raw carriage return reads back as
    // a line feed, so a name holding one would differ from the name handed out.
    const std::vector<case_t> cases = {
        {"no kallsyms", "", true},
        {"kernel and module symbols out of order, a data symbol among them",
         "ffff800010000000 T _text\nffff800008a00000 t mod_init\t[my_mod]\nffff800011000000 D jiffies\n"
         "ffff800010000000 W _text_alias\nffff800008000000 t first\n",
         true},
        {"a name that needs entities", "ffff800010000000 T a<&>\"'b\n", true},
        {"a carriage return in a name", "ffff800010000000 T _text\nffff800010000010 t a\rb\n", false},
        // The file does not read back: the first run still reports so.
        {"an empty name", "ffff800010000000 T _text\nffff800010000010 t \n", false},
    };
    for (const case_t& c : cases) {
        // A scratch folder per case, so the symbols read back can only come from this case's run.
        const test::scratch_directory_t scratch;
        test::capture_writer_t writer{scratch.path() / "capture"};
        writer.write_captured_xml("perf", "920");
        test::data_file_builder_t file;
        file.frame(test::summary_frame_builder_t().message(test::summary_message_t{}).core(0, 0x41d03, "Faldron-Wren").frame());
        if (!c.kallsyms.empty()) {
            file.frame(test::proc_frame_builder_t().kallsyms(c.kallsyms).frame());
        }
        writer.write_data_file(0, file);
        const corvane::analysis::capture_directory_t directory(writer.root());
        std::optional<corvane::analysis::db::kernel_symbols_metadata_t> handed;
        // Fatal on failure, because the checks below read the database and the optional that this
        // run fills.
        ASSERT_EQ(generate_db_handing_kernel_symbols(cancelled, directory, progress, handed), analysis_result_t::success)
            << c.name;
        // Has to be fatal too: the code below dereferences the optional whenever a value is
        // expected.
        ASSERT_EQ(handed.has_value(), c.handed_out) << c.name;
        if (!c.handed_out) {
            continue;
        }
        const corvane::analysis::db::kernel_symbols_metadata_t read_back =
            corvane::analysis::db::read::read_kernel_symbols_metadata(directory.db);
        // Comes before the loop, which walks the machines read back and looks up each of them on
        // both sides.
        ASSERT_EQ(handed->machines(), read_back.machines()) << c.name;
        for (const std::uint64_t vm : read_back.machines()) {
            const auto* const a = handed->find_group(vm);
            const auto* const b = read_back.find_group(vm);
            ASSERT_NE(a, nullptr) << c.name;
            // Both key ranges are copied into vectors so that they are compared by content and
            // order, and so that a failure prints them.
            EXPECT_EQ(std::vector<std::uint64_t>(a->keys.begin(), a->keys.end()),
                      std::vector<std::uint64_t>(b->keys.begin(), b->keys.end()))
                << c.name;
            EXPECT_EQ(a->entries, b->entries) << c.name;
            // Tying the three numbers gives one comparison, with all of them printed when any
            // differs.
            EXPECT_EQ(std::tie(a->count, a->min_slot, a->max_slot), std::tie(b->count, b->min_slot, b->max_slot)) << c.name;
        }
    }
}

// Tells apart two ways in which "run finished" can come about by looking at whether the result
// line was already logged when it arrived. The order of those two events is the point of the test,
// beside the exact tail of reports.
TEST_F(generate_db_test, a_completed_run_reports_its_end_itself_and_one_cancelled_in_pass_two_leaves_it_to_the_monitor)
{
    struct case_t {
        const char* name;
        std::string cancel_at;
        analysis_result_t expected;
        // True when "run finished" must arrive while the log has no result line yet.
        bool ended_before_the_result_line;
        // Pass two's pieces, then the end of its step and of the run, each once.
        std::vector<std::string> expected_tail;
    };
    // Both runs see the same two pieces of pass two. The cancelled one stops after "step 7 1/2",
    // so 2/2 never comes, yet its step and the run are still closed.
    const case_t cases[] = {
        {"completed", "", analysis_result_t::success, true,
         {"step 7 1/2", "step 7 2/2", "finished 7", "run finished"}},
        {"cancelled after the first piece of pass two", "step 7 1/2", analysis_result_t::cancelled, false,
         {"step 6 0/0", "finished 6", "step 7 1/2", "finished 7", "run finished"}},
    };
    capture.write_captured_xml("perf", "920");
    test::data_file_builder_t file;
    file.frame(test::summary_frame_builder_t().message(test::summary_message_t{}).core(0, 0x41d03, "Faldron-Wren").frame())
        .frame(test::proc_frame_builder_t().online(1000, 0).frame())
        .frame(test::proc_frame_builder_t().offline(2000, 0).frame());
    capture.write_data_file(0, file);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The completed case leaves a state.xml behind, which would make the cancelled case fail
        // its check that there is none.
        boost::filesystem::remove_all(root() / "db");
        cancellation_predicate_t fresh;
        recording_progress_t watching;
        // Gets one entry for each "run finished", so comparing it with a vector of one value also
        // proves that the report came exactly once.
        std::vector<bool> result_logged_at_end;
        watching.on_line = [&](const std::string& line) {
            if (line == c.cancel_at) {
                fresh.cancel();
            }
            if (line == "run finished") {
                // Looks for either result, since the hook only needs to know whether generation
                // has logged its end, not how it ended.
                result_logged_at_end.push_back(log.contains(logging::log_level_t::debug, result_line("success"))
                                               || log.contains(logging::log_level_t::debug, result_line("cancelled")));
            }
        };
        log.records.clear();
        EXPECT_EQ(generate_db(fresh, corvane::analysis::capture_directory_t(root()), watching), c.expected);
        ASSERT_GE(watching.lines.size(), c.expected_tail.size());
        EXPECT_EQ(std::vector<std::string>(watching.lines.end() - static_cast<std::ptrdiff_t>(c.expected_tail.size()),
                                           watching.lines.end()),
                  c.expected_tail);
        // A completed run reports done before generation logs its result; a cancelled one is
        // ended by the monitor's release after it.
        EXPECT_EQ(result_logged_at_end, std::vector<bool>{!c.ended_before_the_result_line});
        // The check is on state.xml and not on the db folder: a run cancelled in pass two has
        // already got past the point where the earlier cancellations stop.
        EXPECT_EQ(boost::filesystem::is_regular_file(root() / "db" / "state.xml"),
                  c.expected == analysis_result_t::success);
    }
}

/// Scripted handlers in both passes; in pass two a "view" message defines timeline view 7 of task
/// 1/1 and a "job" message writes a job of 50 ns of it.
perfprotocol::detail::channel_handlers_t scripted_handlers(std::vector<std::string>& log)
{
    using enqueuer_t = pass_two::pass_two_enqueuer_t;
    perfprotocol::detail::channel_handlers_t handlers;
    handlers.pass_one.create = [](const state::external_channel_t&, const pass_one::vm_event_consumer_and_state_t&,
                                  state::external_frame_intermediate_index_builder_t& builder) {
        return std::make_unique<test::scripted_pass_one_channel_t>(builder);
    };
    handlers.pass_two = [&log](const state::external_channel_t& channel, pass_two::vm_pass_two_state_t& state) {
        // Written when the handler is made, which lets the test see which channels got a handler
        // at all.
        log.push_back("pass two handler of fd " + std::to_string(channel.fd));
        return std::make_shared<test::scripted_pass_two_channel_t<enqueuer_t>>(
            state.enqueuer, "fd " + std::to_string(channel.fd),
            [](const test::scripted_message_t& message, state::delta_timestamp_t t, enqueuer_t& enqueuer) {
                const pass_two::task_id_t task{1, true, 1};
                if (message.text == "view") {
                    // The 7 has to agree with the first value of the job event below, as that is
                    // how the job names its view.
                    enqueuer.push(t, pass_two::cam_view_definition_event_t<pass_two::task_id_t>{task, 7, "v"});
                } else if (message.text == "job") {
                    enqueuer.push(t, pass_two::cam_job_event_t<pass_two::task_id_t>{7, 1, 1, 50, 0, 0, task, "j", "", {}});
                }
            },
            &log);
    };
    return handlers;
}

// Follows one channel from frames to files: the pieces are joined again, messages are replayed by
// time rather than by position, and the results show up in warnings.xml and in two timeline
// streams.
TEST_F(generate_db_test, channel_messages_are_replayed_in_time_order_into_the_timeline_streams_and_warnings)
{
    capture.write_captured_xml("perf", "920");
    test::data_file_builder_t file;
    file.frame(test::summary_frame_builder_t().message(test::summary_message_t{}).core(0, 0x41d03, "Faldron-Wren").frame());
    // Out of order in the stream, cut inside the first line and inside a message; an unknown
    // channel beside it is never decoded.
    const std::string stream = test::channel_stream("ANNOTATE 1", "t300 job;w warned;t100 view;");
    for (const test::frame_t& frame : test::channel_frames(3, stream, {5, 20})) {
        file.frame(frame);
        // Interleaved with the pieces of channel 3, so joining must go by channel and not by
        // neighbouring frames. No line for fd 4 may appear in the log.
        file.frame(test::external_frame_builder_t().data(4, "hello\nt1 ignored;").frame());
    }
    capture.write_data_file(0, file);
    // Hides the fixture's log sink of the same name for the rest of this test.
    std::vector<std::string> log;
    ASSERT_EQ(generate_db_with_channel_handlers(cancelled, corvane::analysis::capture_directory_t(root()), progress,
                                                scripted_handlers(log)),
              analysis_result_t::success);
    // The warning has no time and goes first; then the view at capture time 0 and the job at 200.
    EXPECT_EQ(log, (std::vector<std::string>{"pass two handler of fd 3", "fd 3 warned", "fd 3 view", "fd 3 job",
                                             "fd 3 finished"}));
    EXPECT_NE(test::contents_of(root() / "db" / "warnings.xml").find("title=\"Test Warning\""), std::string::npos);
    const test::capture_db_reader_t reader(root() / "db");
    const auto definitions = reader.timeline_records(1, 0);
    ASSERT_EQ(definitions.size(), 1u);
    const auto jobs = reader.timeline_records(1, 1);
    ASSERT_EQ(jobs.size(), 1u);
    // Capture time starts at the earliest timed message, the view at 100, so the job at 300 lands
    // at 300 - 100 = 200.
    EXPECT_EQ(jobs[0].time, 200);
}

// A known first line makes generation throw out of pass one with a fixed message, while "FTRACE 3"
// is treated as unknown and the run succeeds without it.
TEST_F(generate_db_test, this_build_ends_generation_at_a_channel_of_a_known_protocol_and_drops_unknown_ones)
{
    capture.write_captured_xml("perf", "920");
    const test::frame_t summary =
        test::summary_frame_builder_t().message(test::summary_message_t{}).core(0, 0x41d03, "Faldron-Wren").frame();
    struct case_t {
        std::string first_line;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {"FTRACE 2", "No tracepoint header_event / header_page received"},
        {"PERFETTO", "invalid field header byte: An invalid Perfetto Trace message was received"},
    };
    for (const case_t& c : cases) {
        boost::filesystem::remove_all(root() / "db");
        test::data_file_builder_t file;
        file.frame(summary).frame(test::external_frame_builder_t().data(3, test::channel_stream(c.first_line, "x")).frame());
        capture.write_data_file(0, file);
        // A plain try block, as the message has to be compared as well. ADD_FAILURE does not
        // throw, so a run that wrongly succeeds is recorded and the loop goes on.
        try {
            run();
            ADD_FAILURE() << "accepted " << c.first_line;
        }
        catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_FALSE(boost::filesystem::exists(root() / "db")) << "pass one ends before the database";
    }

    // Differs from the first case in the number after FTRACE alone, so the version is part of what
    // makes a protocol known.
    test::data_file_builder_t file;
    file.frame(summary).frame(test::external_frame_builder_t().data(3, test::channel_stream("FTRACE 3", "x")).frame());
    capture.write_data_file(0, file);
    EXPECT_EQ(run(), analysis_result_t::success);
}

}
}
