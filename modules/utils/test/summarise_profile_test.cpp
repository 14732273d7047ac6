/*
 * Runs summarise_profile on fake reports filled with a small fixed scenario and compares the
 * console tables and CSV files with exact expected text. The fixture holds the reports, the
 * options and the registry of written files; a test adjusts these first, then calls summarise,
 * which returns the console text and keeps the success flag in written. The first tests pin down
 * the table contents for both directions, both report kinds and the column options. The later ones
 * cover cancelled and empty reports and what happens to files, links and directories that already
 * stand where the output goes.
 */
#include "utils/summarise_profile.hpp"

#include "utils/build_output_filter.hpp"

#include "csv_reader.hpp"
#include "report_scenario.hpp"
#include "test_support/file_contents.hpp"
#include "test_support/recording_log_sink.hpp"
#include "test_support/scratch_directory.hpp"
#include "text_lines.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

using analysis::profile::global_symbol_uid_t;
using logging::log_level_t;
using test::contents_of;
using test::fake_backtrace_report_t;
using test::fake_spe_report_t;

std::vector<std::string> files_in(const boost::filesystem::path& directory)
{
    // Directory iteration has no defined order, so the names are sorted to make them comparable
    // with a literal list. Subdirectories are listed by name too, but not entered.
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The symbol operator"" _ms(unsigned long long) as a CSV field: the whole is wrapped in quotes and
// each of its two quotes is doubled, which gives four in a row. Tests that parse the CSV compare
// with test::quoted_symbol instead.
const std::string quoted_symbol_field = "\"operator\"\"\"\" _ms(unsigned long long)\"";

// GoogleTest constructs a new fixture for each test, so changes to the options, the reports or the
// registry do not leak from one test into the next.
class summarise_profile_test : public ::testing::Test {
protected:
    summarise_profile_test()
    {
        test::fill_scenario(backtrace);
        test::fill_scenario(spe);
        // Both reports get the same scenario, but the SPE one offers no call stacks, so it has a
        // functions table and no call-path rows.
        spe.with_call_stacks = false;
        options.csv_path = (temp.path() / "out").string();
    }

    /// Summarises a report of the scenario for the capture run.1, with the filter that the
    /// driver builds from the scenario's process model; `written` keeps whether every file was.
    std::string summarise(const analysis::report::samples_report_base_t& report, bool is_spe)
    {
        std::ostringstream console;
        // The capture's extension does not reach the file names: run.1 gives functions-run-bt.csv,
        // and run.2 would give the same name.
        written = summarise_profile(temp.path() / "run.1", report,
                                    trelvis::build_output_filter(test::scenario_process_model(), options), options,
                                    is_spe, written_files, console);
        return console.str();
    }

    boost::filesystem::path out(const std::string& name) const { return temp.path() / "out" / name; }

    test::scratch_directory_t temp;
    fake_backtrace_report_t backtrace;
    fake_spe_report_t spe;
    options_t options;
    // Shared by all calls within one test, which is how a second call can tell a file written
    // earlier in this run from one left by a previous run.
    trelvis::output_file_registry_t written_files;
    bool written = false;
};

TEST_F(summarise_profile_test, writes_both_csv_files_of_a_backtrace_report)
{
    const std::string console = summarise(backtrace, false);

    EXPECT_EQ(console, "");
    EXPECT_EQ(files_in(temp.path() / "out"), (std::vector<std::string>{"callpaths-run-bt.csv", "functions-run-bt.csv"}));
    // The scenario has 6 samples. Without use_inlines the code inlined into libwork.so (uid 3) is
    // counted under uid 2: 2 + 1 = 3 samples, 150 + 20 = 170 cycles and 3 / 6 = 50 %.
    EXPECT_EQ(contents_of(out("functions-run-bt.csv")),
              "\"Samples\",\"Counters: Cycles\",\"Metrics: % Samples\",\"uid\",\"image\",\"symbol\",\"inlined from\"\n"
              "3,170,50,2,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\n"
                    "2,40,33.3333,1,\"app\",\"main\",\n"
                    // The unknown function has its row, so that each column sums to the total.
                    "1,0,16.6667,unknown,\"<Unknown image>\",\"<Unknown code>\",\n");
    // A total is the row's own value plus those of its children: main in thread 10 has 2 + 2 = 4
    // samples and 40 + 150 = 190 cycles. Percentages refer to all 6 samples and not to the thread,
    // so 4 samples are 66.6667 %. Unlike the functions table, this one keeps uid 3 as a row of its
    // own even without use_inlines.
    EXPECT_EQ(contents_of(out("callpaths-run-bt.csv")),
              "\"Samples (Total)\",\"Samples (Self)\",\"Counters: Cycles (Total)\",\"Counters: Cycles (Self)\","
              "\"Metrics: % Samples (Total)\",\"Metrics: % Samples (Self)\",\"uid\",\"callpath\"\n"
              "Thread UID: 10\n"
              "4,2,190,40,66.6667,33.3333,1,,\"app\",\"main\",\n"
              "2,2,150,150,33.3333,33.3333,2,,,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\n"
                    "Thread UID: 11\n"
                    "2,0,20,0,33.3333,0,1,,\"app\",\"main\",\n"
                    "1,1,0,0,16.6667,16.6667,unknown,,,\"<Unknown image>\",\"<Unknown code>\",\n"
                    "1,0,20,0,16.6667,0,2,,,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\n"
                    "1,1,20,20,16.6667,16.6667,3,,,,\"libwork.so\","
                  + quoted_symbol_field + ",\"fast_path<int, 2>\"\n");
}

TEST_F(summarise_profile_test, csv_files_read_back_field_by_field)
{
    // Adds Counters: Stalls and Metrics: Raw event. The default table leaves out Raw event
    // although libwork.so has a value of 12 there, so a value above 0 does not by itself bring a
    // column in.
    options.all_columns = true;
    summarise(backtrace, false);

    const auto functions = test::read_csv(contents_of(out("functions-run-bt.csv")));
    ASSERT_EQ(functions.size(), 4U);
    const std::vector<std::string> header = {"Samples",   "Counters: Cycles", "Counters: Stalls",
                                             "Metrics: Raw event", "Metrics: % Samples", "uid",
                                             "image",     "symbol",           "inlined from"};
    EXPECT_EQ(functions[0], header);
    for (const auto& record : functions) {
        EXPECT_EQ(record.size(), header.size());
    }
    EXPECT_EQ(functions[1], (std::vector<std::string>{"3", "170", "0", "12", "50", "2", "libwork.so",
                                                      test::quoted_symbol, ""}));

    // With k columns, a row of depth d has its uid in field 2k + 1 and its image in 2k + d + 3.
    const auto call_paths = test::read_csv(contents_of(out("callpaths-run-bt.csv")));
    const std::size_t k = 5;
    // The header, then thread 10 with a heading and 2 rows, then thread 11 with a heading and 4
    // rows: 1 + 3 + 5 = 9. This puts the headings at records 1 and 4.
    ASSERT_EQ(call_paths.size(), 9U);
    // Every column appears twice in the call-path table, as Total and as Self, so 5 columns take
    // 10 fields before uid and callpath.
    EXPECT_EQ(call_paths[0].size(), 2 * k + 2);
    EXPECT_EQ(call_paths[0][2 * k], "uid");
    EXPECT_EQ(call_paths[0][2 * k + 1], "callpath");
    struct row_t {
        std::size_t record;
        std::size_t depth;
        std::string uid;
        std::string image;
        std::string symbol;
        std::string inlined_from;
    };
    // The first member is an index into call_paths. Together the rows cover depths 0 to 2, the
    // unknown function and an inlined one.
    const std::vector<row_t> rows = {
        {2, 0, "1", "app", "main", ""},
        {3, 1, "2", "libwork.so", test::quoted_symbol, ""},
        {5, 0, "1", "app", "main", ""},
        {6, 1, "unknown", "<Unknown image>", "<Unknown code>", ""},
        {8, 2, "3", "libwork.so", test::quoted_symbol, "fast_path<int, 2>"},
    };
    for (const auto& row : rows) {
        const auto& record = call_paths[row.record];
        // Indices here count from 0, so the uid is at 2k and the image at 2k + d + 2. For depth 2
        // with k = 5 the uid is field 10, fields 11 to 13 are empty, image, symbol and
        // inlined-from are 14 to 16, and the record has 17 fields.
        ASSERT_EQ(record.size(), 2 * k + row.depth + 5) << row.record;
        EXPECT_EQ(record[2 * k], row.uid) << row.record;
        for (std::size_t field = 2 * k + 1; field < 2 * k + row.depth + 2; ++field) {
            EXPECT_EQ(record[field], "") << row.record;
        }
        EXPECT_EQ(record[2 * k + row.depth + 2], row.image) << row.record;
        EXPECT_EQ(record[2 * k + row.depth + 3], row.symbol) << row.record;
        EXPECT_EQ(record[2 * k + row.depth + 4], row.inlined_from) << row.record;
    }
    EXPECT_EQ(call_paths[1], std::vector<std::string>{"Thread UID: 10"});
    EXPECT_EQ(call_paths[4], std::vector<std::string>{"Thread UID: 11"});
}

TEST_F(summarise_profile_test, prints_the_console_tables)
{
    options.print_results = true;
    // An empty path turns the CSV output off, so the console is the sole result of this run.
    options.csv_path.clear();
    const std::string console = summarise(backtrace, false);

    // The console differs from the CSV files in more than layout: the symbol's quotes are not
    // doubled, the unknown image is spelled <Unknown Image>, and the unknown call-path row leaves
    // its symbol empty. The final empty string is the blank line that ends the call-path table.
    const std::vector<std::string> expected = {
        "[bt]: Hot functions",
        "           : Samples |     Counters: Cycles |   Metrics: % Samples | ",
        "                   3 |                  170 |                   50 |                    2 | libwork.so           "
        "| operator\"\" _ms(unsigned long long)",
        "                   2 |                   40 |              33.3333 |                    1 | app                  "
        "| main",
        "                   1 |                    0 |              16.6667 |              unknown | <Unknown Image>      "
        "| <Unknown code>",
        "[bt]: Callpaths",
        "                    : Samples (Total) |                     : Samples (Self) |             Counters: Cycles "
        "(Total) |             Counters: Cycles (Self) |              Metrics: % Samples (Total) |              "
        "Metrics: % Samples (Self) | ",
        "Thread UID # 10",
        "                   4 |                    2 |                  190 |                   40 |              "
        "66.6667 |              33.3333 |                    1 |   > app                        | main",
        "                   2 |                    2 |                  150 |                  150 |              "
        "33.3333 |              33.3333 |                    2 |     > libwork.so               | operator\"\" "
        "_ms(unsigned long long)",
        "Thread UID # 11",
        "                   2 |                    0 |                   20 |                    0 |              "
        "33.3333 |                    0 |                    1 |   > app                        | main",
        "                   1 |                    1 |                    0 |                    0 |              "
        "16.6667 |              16.6667 |              unknown |     > <Unknown Image>          | ",
        "                   1 |                    0 |                   20 |                    0 |              "
        "16.6667 |                    0 |                    2 |     > libwork.so               | operator\"\" "
        "_ms(unsigned long long)",
        "                   1 |                    1 |                   20 |                   20 |              "
        "16.6667 |              16.6667 |                    3 |       > libwork.so             | operator\"\" "
        "_ms(unsigned long long)",
        "",
    };
    EXPECT_EQ(test::lines_of(console), expected);
    // --no-output writes nothing and creates no directory.
    EXPECT_FALSE(boost::filesystem::exists(temp.path() / "out"));
}

TEST_F(summarise_profile_test, console_tables_escape_names_from_the_target_and_csv_keeps_them)
{
    const std::string image = "lib\x1b]0;x\x07.so";
    const std::string symbol = "run\xe2\x80\xae\nfake line\xff";
    const std::string shown_image = "lib\\x1b]0;x\\x07.so";
    const std::string shown_symbol = "run\\u{202e}\\x0afake line\\xff";
    fake_backtrace_report_t report;
    report.metadata.add_symbol(global_symbol_uid_t(1), global_symbol_uid_t::unknown, image, symbol, "");
    report.metadata.add_symbol(global_symbol_uid_t(2), global_symbol_uid_t::unknown, image, "", "");
    report.columns = {{"", "Samples", true}, {"Metrics", "% Samples", true}};
    // One sample in thread 10 whose stack runs from the outermost function to the innermost: uid 2
    // is the hot function, and the call path nests it below uid 1.
    report.samples = {{10, 100, {1, 2}, {1}}};
    options.print_results = true;
    const std::string console = summarise(report, false);

    EXPECT_EQ(console.find('\x1b'), std::string::npos);
    EXPECT_EQ(console.find('\xff'), std::string::npos);
    const std::vector<std::string> lines = test::lines_of(console);
    const auto has_line_ending_with = [&lines](const std::string& end) {
        return std::any_of(lines.begin(), lines.end(), [&end](const std::string& line) {
            // The size check comes first because the subtraction would wrap around for a line
            // shorter than the wanted ending. Just the endings are compared, which leaves the
            // number columns out of this test.
            return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
        });
    };
    // The hot function (no symbol of its own) and both call-path rows; the image columns are
    // padded by the length of the escaped text.
    EXPECT_TRUE(has_line_ending_with("| " + shown_image + "   | <Unknown code in " + shown_image + ">")) << console;
    // The padding after the image shrinks from 7 spaces to 5 on the deeper row, because its
    // indentation is 2 wider; this keeps the column separator aligned.
    EXPECT_TRUE(has_line_ending_with("|   > " + shown_image + "       | " + shown_symbol)) << console;
    EXPECT_TRUE(has_line_ending_with("|     > " + shown_image + "     | <Unknown code in " + shown_image + ">"))
        << console;

    // The CSV files keep the bytes as they came.
    EXPECT_NE(contents_of(out("functions-run-bt.csv")).find(image), std::string::npos);
    // The raw symbol is looked for in the call paths because uid 1 is never the innermost function
    // and so has no row in the functions file.
    EXPECT_NE(contents_of(out("callpaths-run-bt.csv")).find(symbol), std::string::npos);
}

TEST_F(summarise_profile_test, spe_report_has_no_call_paths)
{
    options.print_results = true;
    const std::vector<std::string> console = test::lines_of(summarise(spe, true));

    // The title, the column headings and three functions. The call-path title and the blank line
    // that would end that table are absent as well.
    ASSERT_EQ(console.size(), 5U);
    EXPECT_EQ(console[0], "[spe]: Hot functions");
    EXPECT_EQ(console[3].substr(console[3].size() - 4), "main");
    EXPECT_EQ(console[4].substr(console[4].size() - 14), "<Unknown code>");
    // The call-path file is still created for a report without stacks, but holds the header alone.
    EXPECT_EQ(contents_of(out("callpaths-run-spe.csv")),
              "\"Samples (Total)\",\"Samples (Self)\",\"Counters: Cycles (Total)\",\"Counters: Cycles (Self)\","
              "\"Metrics: % Samples (Total)\",\"Metrics: % Samples (Self)\",\"uid\",\"callpath\"\n");
    EXPECT_EQ(test::read_csv(contents_of(out("functions-run-spe.csv"))).size(), 4U);
}

TEST_F(summarise_profile_test, bottom_up_merges_every_thread_into_one_tree)
{
    options.top_down = false;
    options.print_results = true;
    const std::vector<std::string> console = test::lines_of(summarise(backtrace, false));

    // A search that may match at position 0 alone is a prefix test, so this counts the thread
    // headings. Top-down there are two, for threads 10 and 11.
    EXPECT_EQ(std::count_if(console.begin(), console.end(),
                            [](const std::string& line) { return line.rfind("Thread UID # ", 0) == 0; }),
              1);
    EXPECT_NE(std::find(console.begin(), console.end(), "Thread UID # system_wide"), console.end());
    // The roots are now the innermost functions, with their callers below them. Self values sit at
    // the end of each reversed path: the 2 samples of main calling libwork.so give a libwork.so
    // row with 0 self and a main row beneath it with 2. The root totals 2 + 2 + 1 + 1 again make
    // 6.
    EXPECT_EQ(contents_of(out("callpaths-run-bt.csv")),
              "\"Samples (Total)\",\"Samples (Self)\",\"Counters: Cycles (Total)\",\"Counters: Cycles (Self)\","
              "\"Metrics: % Samples (Total)\",\"Metrics: % Samples (Self)\",\"uid\",\"callpath\"\n"
              "Thread UID: system_wide\n"
              "2,2,40,40,33.3333,33.3333,1,,\"app\",\"main\",\n"
              "2,0,150,0,33.3333,0,2,,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\n"
                    "2,2,150,150,33.3333,33.3333,1,,,\"app\",\"main\",\n"
                    "1,0,0,0,16.6667,0,unknown,,\"<Unknown image>\",\"<Unknown code>\",\n"
                    "1,1,0,0,16.6667,16.6667,1,,,\"app\",\"main\",\n"
                    "1,0,20,0,16.6667,0,3,,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\"fast_path<int, 2>\"\n"
                    "1,0,20,0,16.6667,0,2,,,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\n"
                    "1,1,20,20,16.6667,16.6667,1,,,,\"app\",\"main\",\n");
    // The functions table does not depend on the direction of the call paths.
    EXPECT_EQ(test::read_csv(contents_of(out("functions-run-bt.csv")))[1][0], "3");
}

TEST_F(summarise_profile_test, table_options_reach_the_report_and_the_columns)
{
    options.use_inlines = true;
    options.all_columns = true;
    options.metric_nesting_threshold = 7;
    options.between = {150, 1000, true};
    summarise(backtrace, false);

    // The fake fills these optionals when the report asks it for data, so they are asserted before
    // being read.
    ASSERT_TRUE(backtrace.seen_options.has_value());
    EXPECT_EQ(backtrace.seen_options->metric_nesting_threshold, 7);
    EXPECT_TRUE(backtrace.seen_options->use_inlines);
    ASSERT_TRUE(backtrace.seen_filter.has_value());
    EXPECT_EQ(backtrace.seen_filter->from, 150);
    // The requested end of 1000 reaches the report as 401, since the filter is built from the
    // scenario's process model as well as from the options.
    EXPECT_EQ(backtrace.seen_filter->to, 401);
    // Both files come from a single pass over the report.
    EXPECT_EQ(backtrace.call_count, 1);

    // Inlined code keeps its own row; equal sample counts go by ascending uid. The sample at
    // 100 lies before the window.
    EXPECT_EQ(contents_of(out("functions-run-bt.csv")),
              "\"Samples\",\"Counters: Cycles\",\"Counters: Stalls\",\"Metrics: Raw event\",\"Metrics: % Samples\","
              "\"uid\",\"image\",\"symbol\",\"inlined from\"\n"
              "2,40,0,0,40,1,\"app\",\"main\",\n"
              "1,0,0,0,20,unknown,\"<Unknown image>\",\"<Unknown code>\",\n"
              "1,50,0,5,20,2,\"libwork.so\","
                  + quoted_symbol_field
                  + ",\n"
                    "1,20,0,2,20,3,\"libwork.so\","
                  + quoted_symbol_field + ",\"fast_path<int, 2>\"\n");
}

TEST_F(summarise_profile_test, cancelled_build_produces_nothing)
{
    // A cancelled build leaves no trace: no table titles although printing is on, and no output
    // directory.
    backtrace.cancelled_build = true;
    options.print_results = true;
    EXPECT_EQ(summarise(backtrace, false), "");
    EXPECT_FALSE(boost::filesystem::exists(temp.path() / "out"));
}

TEST_F(summarise_profile_test, report_without_functions_writes_headers_only)
{
    // The column set does not change, so what disappears below does so because the totals are 0.
    // No thread heading is printed either.
    backtrace.samples.clear();
    options.print_results = true;
    const std::vector<std::string> console = test::lines_of(summarise(backtrace, false));

    // No total is above 0, so only the derived column is left.
    const std::vector<std::string> expected = {
        "[bt]: Hot functions",
        "  Metrics: % Samples | ",
        "[bt]: Callpaths",
        "             Metrics: % Samples (Total) |              Metrics: % Samples (Self) | ",
        "",
    };
    EXPECT_EQ(console, expected);
    EXPECT_EQ(contents_of(out("functions-run-bt.csv")),
              "\"Metrics: % Samples\",\"uid\",\"image\",\"symbol\",\"inlined from\"\n");
}

TEST_F(summarise_profile_test, unwritable_file_is_reported_and_the_other_is_written)
{
    // A directory under the target's name keeps a file from taking it, even for root, whom file
    // permissions would not stop. The call also creates out itself.
    boost::filesystem::create_directories(out("functions-run-bt.csv"));
    test::recording_log_sink_t log;
    summarise(backtrace, false);
    EXPECT_FALSE(written);

    const auto errors = log.messages(log_level_t::error);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0], "Could not write output file \"" + boost::filesystem::absolute(out("functions-run-bt.csv")).string()
                             + "\": Is a directory");
    EXPECT_TRUE(boost::filesystem::is_directory(out("functions-run-bt.csv")));
    // A failure on the functions file does not stop the call paths, which are complete with their
    // 9 records.
    EXPECT_EQ(test::read_csv(contents_of(out("callpaths-run-bt.csv"))).size(), 9U);
    // The file that could not take its name is gone too.
    EXPECT_EQ(files_in(temp.path() / "out"), (std::vector<std::string>{"callpaths-run-bt.csv", "functions-run-bt.csv"}));
}

TEST_F(summarise_profile_test, a_link_in_place_of_an_output_file_is_replaced_and_not_written_through)
{
    const auto outside = temp.write("outside.csv", "keep\n");
    boost::filesystem::create_directory(temp.path() / "out");
    boost::filesystem::create_symlink(outside, out("functions-run-bt.csv"));
    // Each link would show a write that followed it: outside.csv would lose its content, and
    // /dev/full rejects writes with a no-space error, which would clear written and log an error.
    boost::filesystem::create_symlink("/dev/full", out("callpaths-run-bt.csv"));
    test::recording_log_sink_t log;
    summarise(backtrace, false);
    EXPECT_TRUE(written);
    EXPECT_TRUE(log.messages(log_level_t::error).empty());
    EXPECT_EQ(contents_of(outside), "keep\n");
    for (const char* name : {"functions-run-bt.csv", "callpaths-run-bt.csv"}) {
        // symlink_status does not follow links, so this holds only if the link itself has been
        // replaced by a regular file.
        EXPECT_TRUE(boost::filesystem::is_regular_file(boost::filesystem::symlink_status(out(name)))) << name;
    }
    EXPECT_EQ(test::read_csv(contents_of(out("callpaths-run-bt.csv"))).size(), 9U);
}

TEST_F(summarise_profile_test, same_capture_name_twice_warns_about_replaced_files_at_any_threshold)
{
    // Left from an earlier run: overwritten without a word.
    boost::filesystem::create_directory(temp.path() / "out");
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the hard link is made.
    boost::filesystem::ofstream(out("functions-run-bt.csv")) << "old\n";
    // The second name shares the file's data, so writing into the old file in place would show up
    // in kept.csv.
    boost::filesystem::create_hard_link(out("functions-run-bt.csv"), temp.path() / "kept.csv");
    // The default threshold, which shows errors only.
    test::recording_log_sink_t log{log_level_t::error};
    summarise(backtrace, false);
    EXPECT_TRUE(log.messages(log_level_t::warning).empty());
    EXPECT_NE(contents_of(out("functions-run-bt.csv")), "old\n");
    // The earlier file is put aside whole, never written, and left under no other name.
    EXPECT_EQ(contents_of(temp.path() / "kept.csv"), "old\n");
    EXPECT_EQ(files_in(temp.path() / "out"), (std::vector<std::string>{"callpaths-run-bt.csv", "functions-run-bt.csv"}));

    // One sample is left, which gives the second run a functions file of a header and one row. The
    // 2 records read back below prove that it replaced the first run's 4.
    backtrace.samples.resize(1);
    std::ostringstream console;
    // Called directly because summarise always uses run.1. What matters is that the registry is
    // the same as in the first call.
    summarise_profile(temp.path() / "run.2", backtrace, test::scenario_filter(), options, false, written_files, console);

    const std::string directory = boost::filesystem::absolute(temp.path() / "out").string();
    EXPECT_EQ(log.messages(log_level_t::warning),
              (std::vector<std::string>{
                  "Replacing output file \"" + directory + "/functions-run-bt.csv\" written earlier in this run",
                  "Replacing output file \"" + directory + "/callpaths-run-bt.csv\" written earlier in this run"}));
    EXPECT_EQ(test::read_csv(contents_of(out("functions-run-bt.csv"))).size(), 2U);
    // Another report of the same capture writes other files.
    summarise(spe, true);
    // Still the two warnings from before: the SPE files end in -spe.csv and so collide with
    // nothing.
    EXPECT_EQ(log.messages(log_level_t::warning).size(), 2U);
}

TEST_F(summarise_profile_test, output_directory_that_cannot_be_created_ends_the_report)
{
    // Two levels are missing, and just the last one would be created, so the absent parent makes
    // the call throw.
    options.csv_path = (temp.path() / "missing" / "out").string();
    options.print_results = true;
    // A stream of the test's own, because summarise returns its text only on success and would
    // lose it when the exception passes through.
    std::ostringstream console;
    try {
        summarise_profile(temp.path() / "run.1", backtrace, test::scenario_filter(), options, false, written_files,
                          console);
        FAIL() << "no error";
    }
    catch (const boost::filesystem::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("boost::filesystem::create_directory"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find(options.csv_path), std::string::npos);
    }
    // The console tables come before the files.
    EXPECT_EQ(test::lines_of(console.str()).front(), "[bt]: Hot functions");
}

}
}
