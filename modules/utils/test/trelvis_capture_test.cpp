/*
 * Runs the program on capture folders built on disk and checks its exit code, its output and the
 * files it leaves behind. The fixture gives a test a scratch directory with a folder named
 * capture, which the writers and builders fill before run starts the program there; tables are
 * expected beside that folder, databases and reports inside it. Some tests run the program several
 * times on one folder and depend on what the earlier run left, so their order of steps matters.
 * Files are dated back between runs to tell reuse from rewriting.
 */
#include "run_program.hpp"
#include "test_support/capture/frame.hpp"
#include "test_support/capture/pea.hpp"
#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_database_writer.hpp"
#include "test_support/archive/zip_archive_builder.hpp"
#include "test_support/capture_writer.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/report_capture_writer.hpp"
#include "test_support/scratch_directory.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

namespace corvane::test {
namespace {

/// The text as a regular expression that matches only itself.
std::string escaped(const std::string& text)
{
    // In the replacement, the doubled backslash gives one backslash and $& the matched character,
    // so "a.b" becomes "a\.b".
    return boost::regex_replace(text, boost::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\\$&)");
}

/// The line of a failed assertion raised in any source file, at any line.
std::string assertion_pattern(const std::string& message)
{
    // File and line stay open in the pattern, so moving an assertion in the sources does not break
    // the tests that expect it.
    return "Exception -- " + escaped(message) + " @ [^ ]+\\.cpp:[0-9]+\n";
}

// Counts matches that do not overlap, as the search resumes after the whole match: "aa" occurs
// twice in "aaaa". The part must not be empty, or the search would stay at the same place.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The error number for a damaged text comes from parsing the same text with tinyxml2, so expected
// messages need no hard-coded numbers.
int tinyxml_error_of(const std::string& xml)
{
    tinyxml2::XMLDocument document;
    return static_cast<int>(document.Parse(xml.c_str()));
}

// GoogleTest builds a new fixture for each test, so tests share no files. Cases looped over inside
// one test do share the capture folder, and must overwrite or remove what the case before them
// wrote.
class trelvis_capture : public testing::Test {
protected:
    /// Runs the program on the capture folder "capture" with the options before it.
    program_result_t run(std::vector<std::string> options) const
    {
        // The options are a copy, so appending the folder does not change the caller's list.
        options.push_back("capture");
        return run_program(TRELVIS_PROGRAM, options, dir_.path());
    }

    /// What a run on a capture without data files writes: the missing file, and the end of the capture.
    std::string no_data_file() const
    {
        return "Data file \"" + (capture_.root() / "0000000000").string() + "\" is missing\nInvalid db metadata\n";
    }

    /// The run fails the capture with the error output of the pattern.
    void expect_error_output(const std::vector<std::string>& options, const std::string& pattern) const
    {
        const program_result_t result = run(options);
        // regex_match has to cover the whole of standard error, so an additional line fails the
        // test too. Literal text in the pattern has to go through escaped first.
        EXPECT_TRUE(boost::regex_match(result.err, boost::regex(pattern)))
            << "standard error:\n" << result.err << "expected the pattern:\n" << pattern;
        EXPECT_EQ(result.exit_code, 1);
    }

    /// A complete capture database of three backtrace samples of one thread at an address no
    /// image holds, so that a run writes the backtrace tables.
    void write_sampled_database() const
    {
        capture_.write_captured_xml("perf", "920");
        report_capture_writer_t database(capture_.root());
        database.process(100, 0, 100, "app");
        database.thread(100, 1, 100, "app");
        // The three samples differ only in time; they share the thread and the chain of one frame
        // at 0x4000.
        for (std::int64_t time : {1000, 2000, 3000}) {
            capture_sample_t sample;
            sample.time = time;
            sample.utid = 1;
            sample.chain = {{0x4000, -1}};
            database.sample(sample);
        }
        database.write();
    }

    // Has to stay declared before capture_, whose initialiser calls dir_.path(); members are
    // initialised in order of declaration.
    scratch_directory_t dir_;
    capture_writer_t capture_{dir_.path() / "capture"};
};

TEST_F(trelvis_capture, recognises_supported_protocol_versions_only)
{
    struct case_t {
        std::string type;
        std::string protocol;
        bool supported;
    };
    // The cases sit on both sides of the limits: 811 is accepted and 810 is not, -930 is accepted
    // while 930 is not, and 920 counts only together with the type "perf".
    const std::vector<case_t> cases = {
        {"perf", "920", true},  {"perf", "-930", true}, {"perf", "811", true}, {"perf", "930", false},
        {"perf", "810", false}, {"perf", "0", false},   {"other", "920", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.type + " " + c.protocol);
        capture_.write_captured_xml(c.type, c.protocol);
        // No data file exists, so the run fails either way. A supported version shows by getting
        // as far as the missing data file, an unsupported one by the assertion raised before that.
        expect_error_output({}, c.supported ? escaped(no_data_file()) : assertion_pattern("Invalid capture_formats_t"));
    }
}

TEST_F(trelvis_capture, reports_unreadable_capture_descriptions_naming_the_file_and_goes_on)
{
    // The text stops inside the opening tag, so it fails in the XML parser. The session.xml case
    // below is well-formed instead and fails on its version, which is why its message carries no
    // XMLError.
    const std::string truncated = R"(<?xml version="1.0" encoding="UTF-8"?><captured version="1" type="perf")";
    struct case_t {
        std::string file;
        std::string contents;
        std::string error;
    };
    const std::vector<case_t> cases = {
        {"captured.xml", truncated,
         "captured.xml could not be parsed. XMLError=" + std::to_string(tinyxml_error_of(truncated))
             + ": Invalid captured.xml contents"},
        {"session.xml", R"(<?xml version="1.0"?><session version="3"/>)",
         "the version is invalid: Invalid session.xml contents"},
        {"counters.xml", "<counters", "counters.xml could not be parsed. XMLError="
             + std::to_string(tinyxml_error_of("<counters")) + ": Invalid counters.xml contents"},
        {"events.xml", "<events><category", "events.xml could not be parsed. XMLError="
             + std::to_string(tinyxml_error_of("<events><category")) + ": Invalid events.xml contents"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.file);
        // Both descriptions are written in valid form first and the damaged file last, because the
        // damaged one may be either of them. The other order would overwrite the fault under test.
        capture_.write_captured_xml("perf", "920");
        capture_.write("session.xml", R"(<?xml version="1.0"?><session version="1"/>)");
        capture_.write(c.file, c.contents);
        // The error keeps its text; the line before it says which file it came from.
        const std::string path = (dir_.path() / "capture" / c.file).string();
        expect_error_output({}, escaped("Error while reading \"" + path + "\"\nException -- " + c.error + "\n"));
        // Without the removal a damaged counters.xml would still be there for the events.xml case,
        // since nothing rewrites it.
        boost::filesystem::remove(dir_.path() / "capture" / c.file);
    }
}

TEST_F(trelvis_capture, removes_a_stale_or_cleaned_db_folder_and_generates_it_again)
{
    struct case_t {
        const char* name;
        std::vector<std::string> options;
        bool valid_database;
    };
    const case_t cases[] = {
        {"stale", {}, false},
        {"cleaned", {"--clean"}, true},
    };
    capture_.write_captured_xml("perf", "920");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The cleaned case starts from a valid database, which a run without --clean could reuse,
        // so its disappearance is due to the option. The stale case has an index that is no
        // database and needs no option.
        if (c.valid_database) {
            write_capture_database(capture_.root(), {"/bin/app"});
        }
        else {
            capture_.write("db/index.db", "not a database");
        }
        // Without a data file generation ends without a database and leaves no folder behind.
        const program_result_t result = run(c.options);
        EXPECT_EQ(result.err, no_data_file());
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(boost::filesystem::exists(capture_.root() / "db"));
    }
    // The closing line appears even though the capture failed, so "Analysis Finished" does not
    // mean success; the exit code does.
    expect_error_output({"--verbose"}, escaped("Analyzing capture\n" + no_data_file() + "Analysis Finished\n"));
}

TEST_F(trelvis_capture, malformed_data_files_end_the_capture_with_their_error_and_no_db_folder)
{
    // A default attribute with just this one flag cleared, so that the missing flag is the only
    // thing the run can object to.
    test::pea_t without_sample_id_all;
    without_sample_id_all.flag_bits &= ~test::perf_abi::flag_sample_id_all;
    const test::frame_t summary = test::summary_frame_builder_t().message(test::summary_message_t{}).frame();
    struct case_t {
        const char* name;
        test::data_file_builder_t file;
        std::string error;
    };
    // Two cases start with a valid summary frame so that the error comes from the frame after it
    // and not from a missing summary. The stray bytes are built with a count because a literal of
    // NULs would convert to an empty string.
    const std::vector<case_t> cases = {
        {"a frame longer than its file", test::data_file_builder_t().frame_with_length(test::raw_frame("\x01"), 5),
         "Exception -- Data frame length is larger than remaining frame size: Input too short\n"},
        {"an unknown frame type", test::data_file_builder_t().frame(summary).frame(test::raw_frame("\x02")),
         "Exception -- Invalid capture frame id received\n"},
        {"no summary frame, stray bytes at the end",
         test::data_file_builder_t().frame(test::raw_frame("")).raw(std::string(3, '\0')),
         "Exception -- No summary information frame was received\n"},
        {"an attribute without sample ids on every record",
         test::data_file_builder_t().frame(summary).frame(test::proc_frame_builder_t().pea(without_sample_id_all, 1).frame()),
         "Exception -- no sample_id_all: Invalid perf_event_attr\n"},
    };
    capture_.write_captured_xml("perf", "920");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Data file 0 is written anew for each case, while captured.xml stays the same throughout.
        capture_.write_data_file(0, c.file);
        const program_result_t result = run({});
        // Compares the whole of standard error: without --verbose the run writes the one error
        // line and nothing around it.
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(boost::filesystem::exists(capture_.root() / "db"));
    }
}

TEST_F(trelvis_capture, a_nul_byte_in_the_summary_canary_is_shown_escaped_with_the_whole_message)
{
    // The canary received is the error's context: a NUL in it once ended the printed message
    // there ("Exception -- 1\x0a", or an empty "Exception -- "), losing the reason.
    struct case_t {
        const char* name;
        std::string canary;
        std::string error;
    };
    const std::string reason = ": Invalid canary string received in summary message\n";
    // The lengths 11 and 10 are given because a string built from a plain literal would end at its
    // first NUL. In the second case "\0" and "2" are separate literals, since "\02" would be read
    // as a single octal escape.
    const std::vector<case_t> cases = {
        {"a NUL for the 2", std::string("1\n\0\r\n3\r4\n\r5", 11),
         "Exception -- 1\\x0a\\x00\\x0d\\x0a3\\x0d4\\x0a\\x0d5" + reason},
        {"a NUL first", std::string("\0" "2\r\n3\r4\n\r5", 10), "Exception -- \\x002\\x0d\\x0a3\\x0d4\\x0a\\x0d5" + reason},
        {"only NULs", std::string(3, '\0'), "Exception -- \\x00\\x00\\x00" + reason},
    };
    capture_.write_captured_xml("perf", "920");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::summary_message_t message;
        // The rest of the message keeps its defaults, which the test below shows to be accepted,
        // so the canary alone causes the failure.
        message.canary = c.canary;
        capture_.write_data_file(0, test::data_file_builder_t().frame(test::summary_frame_builder_t().message(message).frame()));
        const program_result_t result = run({});
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_FALSE(boost::filesystem::exists(capture_.root() / "db"));
    }
}

TEST_F(trelvis_capture, a_capture_of_a_summary_frame_only_gets_a_complete_database)
{
    capture_.write_captured_xml("perf", "920");
    capture_.write_data_file(0, test::data_file_builder_t().frame(
                                    test::summary_frame_builder_t().message(test::summary_message_t{}).frame()));
    const program_result_t result = run({"--verbose"});
    // With nothing but a summary there is no second pass, yet the metadata counts as valid: an
    // empty capture is a success, unlike one without a data file.
    EXPECT_EQ(result.err.find("Pass two"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Invalid db metadata"), std::string::npos) << result.err;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(boost::filesystem::is_regular_file(capture_.root() / "db" / "state.xml"));
}

TEST_F(trelvis_capture, a_valid_database_is_reused_and_without_samples_both_reports_are_empty)
{
    capture_.write_captured_xml("perf", "920");
    // Written with one kernel symbol; the kernel-symbols.xml of this database is deleted further
    // down to make it unfit for reuse.
    write_capture_database(capture_.root(), {"/bin/app"}, {{"", "_stext", 0x1000, 'T'}});
    const program_result_t result = run({"--verbose"});
    // Reuse ends generation at once; its monitor shows the zero run time.
    EXPECT_NE(result.out.find("    Total run time: 0.000000000\n"), std::string::npos) << result.out;
    // The session names no image, so image processing has nothing to do; the database holds no
    // samples, so both reports are empty and nothing is written or printed.
    EXPECT_EQ(result.err, "Analyzing capture\nAnalysis Finished\n");
    EXPECT_EQ(result.out.find("[bt]"), std::string::npos) << result.out;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(boost::filesystem::is_regular_file(capture_.root() / "db" / "state.xml"));
    for (const char* report : {"samples", "spe"}) {
        const auto folder = capture_.root() / "report-new" / report;
        // An empty report still leaves both files: an index of 24 bytes and a data file of none.
        EXPECT_EQ(boost::filesystem::file_size(folder / "index.db"), 24u) << report;
        EXPECT_EQ(boost::filesystem::file_size(folder / "data.db"), 0u) << report;
    }
    EXPECT_FALSE(boost::filesystem::exists(dir_.path() / "functions-capture-bt.csv"));

    // A database whose kernel symbols file is missing is not reused: one warning names the file,
    // and generation starts again (here it finds no data file, so nothing is left behind).
    boost::filesystem::remove(capture_.root() / "db" / "kernel-symbols.xml");
    const program_result_t again = run({"--verbose"});
    // Searches both streams joined together, so the test does not depend on which one carries the
    // warning. The class [^\n] keeps the match within one line, so the file has to be named by the
    // warning itself.
    EXPECT_TRUE(boost::regex_search(again.out + again.err,
                                    boost::regex("Capture database not reusable: [^\\n]*kernel-symbols\\.xml")))
        << again.out << again.err;
    EXPECT_NE(again.err.find("Invalid db metadata\n"), std::string::npos) << again.err;
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_FALSE(boost::filesystem::exists(capture_.root() / "db"));
}

/// Each jitdump file the run loads is named by the warning about its damaged contents, so the
/// warnings show which files were loaded.
TEST_F(trelvis_capture, without_all_jitdumps_exactly_the_jitdumps_session_xml_names_load)
{
    capture_.write_captured_xml("perf", "920");
    write_capture_database(capture_.root(), {"/bin/app"});
    // Four kinds of jitdump are set up: one in the folder and named by session.xml, one in the
    // folder but not named, one named by an absolute path outside the capture, and jit-13.dump,
    // which is named but does not exist.
    const auto named = capture_.write("jitdumps/jit-10.dump", "not a jitdump");
    const auto unnamed = capture_.write("jitdumps/jit-11.dump", "not a jitdump");
    const auto outside = dir_.path() / "elsewhere" / "jit-12.dump";
    boost::filesystem::create_directories(outside.parent_path());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program reads it.
    boost::filesystem::ofstream(outside) << "not a jitdump";
    capture_.write("session.xml", R"(<?xml version="1.0"?><session version="1"><jitdump path="jitdumps/jit-10.dump"/>)"
                                  R"(<jitdump path=")" + outside.string() + R"("/><jitdump path="jit-13.dump"/></session>)");
    // The warning holds the canonical path, so the expected text resolves symbolic links too, for
    // instance in the path of the temporary directory. The file has to exist, or canonical throws.
    const auto loaded = [](const boost::filesystem::path& file) {
        return "Skipping the rest of jitdump file \"" + boost::filesystem::canonical(file).string() + "\"";
    };
    struct case_t {
        const char* option;
        bool unnamed_loads;
    };
    for (const case_t& c : {case_t{"--no-all-jitdumps", false}, case_t{"--all-jitdumps", true}}) {
        SCOPED_TRACE(c.option);
        const program_result_t result = run({"--verbose", c.option});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(occurrences(result.err, loaded(named)), 1u) << result.err;
        EXPECT_EQ(occurrences(result.err, loaded(outside)), 1u) << result.err;
        EXPECT_EQ(occurrences(result.err, loaded(unnamed)), c.unnamed_loads ? 1u : 0u) << result.err;
        // The total rules out warnings about other files: 2 for the named and the outside file, 3
        // once the unnamed one loads as well. The nonexistent jit-13.dump adds none.
        EXPECT_EQ(occurrences(result.err, "Skipping the rest of jitdump file"), c.unnamed_loads ? 3u : 2u) << result.err;
    }
}

TEST_F(trelvis_capture, a_damaged_jitdump_file_is_named_with_its_fault_without_verbose_and_the_capture_goes_on)
{
    write_sampled_database();
    // Its jitted functions would become unknown code without a word: one line names the file and
    // what is wrong with it, whatever the threshold.
    const auto damaged = capture_.write("jitdumps/jit-10.dump", "not a jitdump");
    const std::string line = "Skipping the rest of jitdump file \"" + boost::filesystem::canonical(damaged).string()
                             + "\": Error, invalid jitdump file.\n";

    const program_result_t quiet = run({});
    // Equality shows that the warning appears without --verbose and that nothing else does. The
    // exit code 0 and the two tables show that the damage did not stop the capture.
    EXPECT_EQ(quiet.err, line);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_TRUE(boost::filesystem::is_regular_file(dir_.path() / "functions-capture-bt.csv"));
    EXPECT_TRUE(boost::filesystem::is_regular_file(dir_.path() / "callpaths-capture-bt.csv"));

    const program_result_t verbose = run({"--verbose"});
    // A verbose run writes other lines as well, so the warning is counted here instead of
    // compared. The second count makes sure that no differently worded warning about a jitdump
    // file joins it.
    EXPECT_EQ(occurrences(verbose.err, line), 1u) << verbose.err;
    EXPECT_EQ(occurrences(verbose.err, "Skipping the rest of jitdump file"), 1u) << verbose.err;
    EXPECT_EQ(verbose.exit_code, 0);
}

TEST_F(trelvis_capture, backtrace_samples_give_the_backtrace_tables_and_a_report_database_reused_until_cleaned)
{
    write_sampled_database();

    // The table titles are looked for in standard output because of --print-results; the CSV files
    // are written in the same run.
    const program_result_t first = run({"--print-results"});
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_NE(first.out.find("[bt]: Hot functions"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("[bt]: Callpaths"), std::string::npos) << first.out;
    EXPECT_TRUE(boost::filesystem::is_regular_file(dir_.path() / "functions-capture-bt.csv"));
    EXPECT_TRUE(boost::filesystem::is_regular_file(dir_.path() / "callpaths-capture-bt.csv"));
    const auto report = capture_.root() / "report-new" / "samples";
    // An assertion that ends the test, because last_write_time below throws if the file is
    // missing.
    ASSERT_TRUE(boost::filesystem::is_regular_file(report / "data.db"));

    // Reused: the database stays as it is, and the report's progress shows the zero run time only.
    const std::time_t long_ago = 1000000000;
    // Dating the file far back makes a rewrite visible even if both runs fall within the same
    // second.
    boost::filesystem::last_write_time(report / "data.db", long_ago);
    const program_result_t second = run({"--verbose"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(boost::filesystem::last_write_time(report / "data.db"), long_ago);
    // Generation and the backtrace report each end at once, each with the zero run time; the one
    // active step left is the writing of the tables. The SPE report has no samples to map.
    EXPECT_EQ(occurrences(second.out, "    Total run time: 0.000000000\n"), 2u) << second.out;
    EXPECT_EQ(occurrences(second.out, "Progress: active"), 1u) << second.out;

    const program_result_t cleaned = run({"--clean-report", "--verbose"});
    EXPECT_EQ(cleaned.exit_code, 0);
    // One active step more than in the reused run: the report is built again before the tables are
    // written. The changed time of data.db confirms the rebuild.
    EXPECT_EQ(occurrences(cleaned.out, "Progress: active"), 2u) << cleaned.out;
    EXPECT_NE(boost::filesystem::last_write_time(report / "data.db"), long_ago);
}

TEST_F(trelvis_capture, images_and_archive_members_of_a_reused_database_get_metadata_folders_once)
{
    capture_.write_captured_xml("perf", "920");
    // A ready database lets the run go on to the images without any data file.
    write_capture_database(capture_.root(), {"/bin/app"});
    capture_.write("session.xml", R"(<?xml version="1.0"?><session version="1"><image path="app"/>)"
                                  R"(<image path="app.apk"/><image path="notes"/></session>)");
    // Any ELF image of this machine serves as the capture's program and as its archive's members.
    const std::string image = test::contents_of("/bin/true");
    capture_.write("images/app", image);
    capture_.write("images/notes", "not an image");
    // Two members hold the same image, one stored and one deflated, to cover both ways of reading
    // an archive. The third has a name that climbs out of the folder it would be placed in.
    test::zip_archive_builder_t archive;
    archive.add(test::zip_entry_t::make("lib/x86_64/libstored.so", image))
        .add(test::zip_entry_t::make("lib/x86_64/libdeflated.so", image).deflated())
        .add(test::zip_entry_t::make("../evil.so", image));
    capture_.write("images/app.apk", archive.build());

    const program_result_t first = run({});
    // A file that is no ELF image costs a warning only; the metadata of the other images is still
    // expected below.
    EXPECT_NE(first.err.find("WARNING: Failed to process \"notes\" due to ELF/DWARF exception: "), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("WARNING: Skipping member \"../evil.so\" of "), std::string::npos) << first.err;
    const boost::filesystem::path metadata = capture_.root() / "db" / "image-metadata";
    std::vector<boost::filesystem::path> files;
    // The archive's name serves as a folder, with the member's path below it, so members of
    // different archives cannot collide.
    for (const char* folder : {"app", "app.apk/lib/x86_64/libstored.so", "app.apk/lib/x86_64/libdeflated.so"}) {
        for (const char* file : {"functions.bin", "sources.xml", "inlines.xml"}) {
            files.push_back(metadata / folder / file);
            EXPECT_TRUE(boost::filesystem::is_regular_file(files.back())) << files.back();
        }
    }
    EXPECT_FALSE(boost::filesystem::exists(capture_.root() / "evil.so"));
    EXPECT_FALSE(boost::filesystem::exists(capture_.root() / "db" / "evil.so"));
    // The likeliest place for a stray folder: "../evil.so" joined to the folder app.apk leads to
    // image-metadata/evil.so.
    EXPECT_FALSE(boost::filesystem::exists(metadata / "evil.so"));

    // Dated back, so that any rewrite by the second run shows.
    const std::time_t long_ago = 1000000000;
    for (const auto& file : files) {
        boost::filesystem::last_write_time(file, long_ago);
    }
    const program_result_t second = run({});
    EXPECT_EQ(second.exit_code, 0);
    // Unchanged times show that the second run kept the metadata it found, for the plain image as
    // well as for both archive members.
    for (const auto& file : files) {
        EXPECT_EQ(boost::filesystem::last_write_time(file), long_ago) << file;
    }
}

}
}
