/*
 * Runs the program named by TRELVIS_PROGRAM with tables of argument lists and checks its output
 * and exit status. The fixture fills a scratch directory with paths that fail in different ways, a
 * test builds its rows on them, and run_cases runs the rows in turn. Standard error is compared in
 * full through matches, which lets source line numbers vary, while texts that come from Boost are
 * fetched at run time by provoking the same error in the test process.
 */
#include "run_program.hpp"
#include "test_support/scratch_directory.hpp"
#include "text_lines.hpp"
#include "utils/help_page.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

// Stands for the line number in an expected " @ file:line" message, which tests do not pin.
constexpr std::string_view any_line = "@LINE@";

/// Whether text is expected with each any_line replaced by a decimal number.
bool matches(std::string_view text, std::string_view expected)
{
    // Each pass strips the literal before the next placeholder and then the digits standing for
    // it. With "x:@LINE@;" expected and the text "x:12;", the first pass removes "x:" and "12",
    // the second finds no placeholder, removes ";" and accepts because nothing is left.
    for (;;) {
        const std::size_t placeholder = expected.find(any_line);
        const std::string_view literal = expected.substr(0, placeholder);
        if (!text.starts_with(literal)) {
            return false;
        }
        text.remove_prefix(literal.size());
        if (placeholder == std::string_view::npos) {
            return text.empty();
        }
        expected.remove_prefix(placeholder + any_line.size());
        std::size_t digits = 0;
        // Digits are taken greedily, so a literal that itself starts with a digit cannot match
        // right after a placeholder.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        text.remove_prefix(digits);
    }
}

/// Standard output of every run: the banner, a notice line and an empty line; after them only the
/// progress lines of a generation that a verbose run shows.
void expect_banner_only(const std::string& out)
{
    const std::vector<std::string> lines = lines_of(out);
    // Guards the fixed indexes below. A failed ASSERT returns from this helper alone, so the
    // caller still checks standard error and the exit code.
    ASSERT_GE(lines.size(), 3u) << out;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].rfind("Progress: ", 0) == 0 || lines[i].rfind("    Total ", 0) == 0) << out;
    }
    EXPECT_EQ(lines[0], "Corvane Capture Analyzer v" TRELVIS_VERSION " (Build " TRELVIS_BUILD_ID ")");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(out.back(), '\n');
}

// Takes the message from the Boost library the test is built with, so it need not be spelled out
// here. If the expression compiles after all, the marker ends up in the expected text.
std::string regex_error_text(const char* expression)
{
    try {
        boost::regex compiled(expression);
    }
    catch (const boost::regex_error& error) {
        return error.what();
    }
    return "(compiled)";
}

// Needs a path whose status cannot be read, such as a link to itself: for one that merely does not
// exist, Boost returns a status and does not throw.
std::string status_error_text(const boost::filesystem::path& path)
{
    try {
        boost::filesystem::status(path);
    }
    catch (const boost::filesystem::filesystem_error& error) {
        return error.what();
    }
    return "(no error)";
}

// One run of the program: err is the entire expected standard error, in which any_line may stand
// for a line number, and name appears only in failure output.
struct case_t {
    std::string name;
    std::vector<std::string> arguments;
    std::string err;
    int exit_code;
};

// GoogleTest constructs the fixture anew for every test, so entries a test adds to the directory
// do not reach other tests, though the rows within one test share them.
class trelvis_command_line : public testing::Test {
protected:
    trelvis_command_line()
    {
        std::ofstream((dir_.path() / "file").string()) << "not a capture";
        boost::filesystem::create_directory(dir_.path() / "capture");
        // A capture the driver recognises; without data files no database can be generated for it.
        std::ofstream((dir_.path() / "capture" / "captured.xml").string())
            << R"(<?xml version="1.0" encoding="UTF-8"?><captured version="1" type="perf" protocol="920"/>)";
        // The link names itself, so resolving it never reaches a file and asking for its status is
        // an error.
        boost::filesystem::create_symlink("loop", dir_.path() / "loop");
    }

    // Relative arguments such as "capture" refer to entries of the scratch directory, which is
    // passed with each run. The checks do not stop at a failure, so one bad row does not hide the
    // rows after it.
    void run_cases(const std::vector<case_t>& cases) const
    {
        for (const case_t& c : cases) {
            SCOPED_TRACE(c.name);
            const program_result_t result = run_program(TRELVIS_PROGRAM, c.arguments, dir_.path());
            expect_banner_only(result.out);
            EXPECT_TRUE(matches(result.err, c.err)) << "standard error:\n" << result.err << "expected:\n" << c.err;
            EXPECT_EQ(result.exit_code, c.exit_code);
        }
    }

    scratch_directory_t dir_;
};

// Help takes effect as soon as it is read: "-h --pid" shows the page although --pid lacks its
// value, and in "file --help capB" no capture is taken up. Passing nothing fails with 1, while
// options without a path end with 0.
TEST_F(trelvis_command_line, ends_early_without_arguments_on_help_and_on_missing_values)
{
    const std::string help = trelvis::help_page_text() + "\n";
    std::vector<case_t> cases = {
        {"no argument", {}, "Missing arguments, pass ZQC directory paths\n", 1},
        {"only --verbose", {"--verbose"}, "", 0},
        {"only options", {"--clean", "--no-output"}, "", 0},
        {"help between captures", {"file", "--help", "capB"}, help, 0},
        {"short help", {"-h"}, help, 0},
        {"help before a missing value", {"-h", "--pid"}, help, 0},
        {"-o followed by an option", {"file", "-o", "--print-results"}, "Missing argument to -o\n", 1},
        {"--output followed by -", {"--output", "-", "file"}, "Missing argument to --output\n", 1},
    };
    for (const std::string option :
         {"--pid", "--tid", "--upid", "--utid", "--between", "--metric-nesting-threshold", "--output", "-o"}) {
        // The path before the option yields no "Invalid path" line, so a missing value has to end
        // the run before any capture is tried.
        cases.push_back({option + " at the end", {"file", option}, "Missing argument to " + option + "\n", 1});
    }
    run_cases(cases);
}

// Rejected and accepted thresholds both end with 1 here, so the error text tells them apart: an
// accepted one lets the run go on to "file", which is no directory and fails there.
TEST_F(trelvis_command_line, checks_the_metric_nesting_threshold)
{
    std::vector<case_t> cases;
    for (const std::string bad : {"-1", "1.5", "0x10", ""}) {
        cases.push_back({"threshold " + bad,
                         {"--metric-nesting-threshold", bad, "file"},
                         "Invalid argument to --metric-nesting-threshold\n",
                         1});
    }
    for (const std::string good : {"+7", "0"}) {
        cases.push_back({"threshold " + good, {"--metric-nesting-threshold", good, "file"}, "Invalid path \"file\"\n", 1});
    }
    run_cases(cases);
}

TEST_F(trelvis_command_line, hands_each_capture_directory_to_the_driver_in_order_and_fails_if_one_fails)
{
    const std::string loop = (dir_.path() / "loop").string();
    // The capture folder holds no data file, which the run names before it ends the capture.
    const std::string no_data =
        "Data file \"" + (dir_.path() / "capture" / "0000000000").string() + "\" is missing\nInvalid db metadata\n";
    boost::filesystem::create_directory(dir_.path() / "empty");
    // In the verbose rows a capture that fails with a message is still followed by "Analysis
    // Finished", while one that ends in an exception is not. Empty arguments are passed over
    // silently, yet they count as arguments: two of them give status 0, not the missing-arguments
    // error.
    run_cases({
        {"regular file", {"file"}, "Invalid path \"file\"\n", 1},
        {"missing path", {"missing"}, "Invalid path \"missing\"\n", 1},
        {"single dash arguments are paths", {"-x", "-"}, "Invalid path \"-x\"\nInvalid path \"-\"\n", 1},
        {"quotes and ampersands are escaped", {"a\"b&c"}, "Invalid path \"a&\"b&&c\"\n", 1},
        // The message stays one line: a line feed in the path is shown like other control characters.
        {"control characters in a path are escaped", {"a\nb\rc\x1b"}, "Invalid path \"a\\x0ab\\x0dc\\x1b\"\n", 1},
        {"a directory", {"capture"}, no_data, 1},
        {"an empty directory",
         {"empty"},
         "Exception -- Invalid capture_formats_t @ modules/utils/src/process_capture.cpp:" + std::string(any_line) + "\n",
         1},
        {"verbose run",
         {"--verbose", "file", "", "capture"},
         "Analyzing file\nInvalid path \"file\"\nAnalysis Finished\nAnalyzing capture\n" + no_data
             + "Analysis Finished\n",
         1},
        {"only empty arguments", {"", ""}, "", 0},
        {"unknown options are reported and skipped",
         {"--output=out", "file", "--", "--Verbose"},
         // The whole command line is read before the first capture.
         "Unexpected argument '--output=out'\nUnexpected argument '--'\nUnexpected argument '--Verbose'\n"
         "Invalid path \"file\"\n",
         1},
        {"unknown options alone leave the status at 0", {"--output=out"}, "Unexpected argument '--output=out'\n", 0},
        {"every flag is accepted",
         {"--clean", "--no-clean", "--clean-report", "--no-clean-report", "--serialize", "--no-serialize",
          "--print-results", "--use-inlines", "--no-use-inlines", "--no-output", "--all-images", "--no-all-images",
          "--all-jitdumps", "--no-all-jitdumps", "--bottom-up", "--no-backtrace", "--no-spe", "--all-columns",
          "--list-images", "--collect-images", "-o", "out", "file"},
         "Invalid path \"file\"\n",
         1},
        {"a failing capture does not stop the next one",
         {"--verbose", loop, "file"},
         "Analyzing " + loop + "\nException -- " + status_error_text(loop) + "\nAnalyzing file\nInvalid path \"file\"\n"
             "Analysis Finished\n",
         1},
    });
}

TEST_F(trelvis_command_line, writes_the_warnings_of_ignored_filter_values_at_any_threshold)
{
    // The order matters, because duplicates are judged against earlier values: "!5" repeats 5 and
    // "+7" repeats 7 despite the prefix. The range "-" draws no warning and does not count as the
    // first one, since 1-2 after it is accepted and 3-4 is reported.
    const std::vector<std::string> filters = {
        "--pid", "!foo", "--upid", "x", "--utid", "-1", "--pid", "5", "--pid", "!5", "--tid", "7", "--tid", "+7",
        "--between", "1000", "--between", "5-5", "--between", "9-3", "--between", "abc-", "--between", "-",
        "--between", "1-2", "--between", "3-4", "--upid", "9", "--upid", "!9"};
    std::vector<std::string> verbose = filters;
    verbose.push_back("--verbose");
    std::vector<std::string> verbose_as_value = {"--pid", "--verbose"};
    verbose_as_value.insert(verbose_as_value.end(), filters.begin(), filters.end());
    const std::string warnings = "Invalid pid/tid filter argument foo is ignored\n"
                                 "Duplicate upid/utid filter argument x is invalid and ignored\n"
                                 "Duplicate upid/utid filter argument -1 is invalid and ignored\n"
                                 "Duplicate pid/tid filter argument 5 is ignored\n"
                                 "Duplicate pid/tid filter argument +7 is ignored\n"
                                 "Invalid between argument missing '-': 1000\n"
                                 "Invalid between time-range, ignoring: 5-5\n"
                                 "Invalid between time-range, ignoring: 9-3\n"
                                 "Invalid between argument: abc-\n"
                                 "Ignoring duplicate between argument: 3-4\n"
                                 "Duplicate pid/tid filter argument 9 is ignored\n";
    run_cases({
        {"default threshold", filters, warnings, 0},
        {"verbose at the end", verbose, warnings, 0},
        // An option value that reads "--verbose" still makes the run verbose.
        {"verbose as a value", verbose_as_value, warnings, 0},
    });
}

// Unlike ignored values, these end the run: no row expects an "Invalid path" line for "file", even
// where it comes before the filter. A lone "!" fails like an empty value because nothing is left
// once the prefix is removed.
TEST_F(trelvis_command_line, ends_with_failure_on_fatal_filter_values)
{
    run_cases({
        {"empty pid",
         {"--pid", "", "file"},
         "Exception -- !arg.empty() @ modules/utils/src/parse_pid_tid_argument.cpp:" + std::string(any_line) + "\n",
         1},
        {"excluded nothing tid",
         {"file", "--tid", "!"},
         "Exception -- !arg.empty() @ modules/utils/src/parse_pid_tid_argument.cpp:" + std::string(any_line) + "\n",
         1},
        {"lone ! utid",
         {"--utid", "!", "file"},
         "Exception -- !arg.empty() @ modules/utils/src/parse_unique_id_argument.cpp:" + std::string(any_line) + "\n",
         1},
        {"empty upid",
         {"--upid", "", "file"},
         "Exception -- !arg.empty() @ modules/utils/src/parse_unique_id_argument.cpp:" + std::string(any_line) + "\n",
         1},
        {"unbalanced parenthesis", {"--pid", "(", "file"}, "Exception -- " + regex_error_text("(") + "\n", 1},
    });
}

// Checks the matcher without running the program, since a matcher that accepts too much would let
// the tests above pass wrongly.
TEST(command_line_matcher, replaces_only_digits_for_the_line_placeholder)
{
    EXPECT_TRUE(matches("x @ f.cpp:12\n", "x @ f.cpp:@LINE@\n"));
    EXPECT_FALSE(matches("x @ f.cpp:\n", "x @ f.cpp:@LINE@\n"));
    EXPECT_FALSE(matches("x @ g.cpp:12\n", "x @ f.cpp:@LINE@\n"));
    EXPECT_FALSE(matches("x @ f.cpp:12\nmore", "x @ f.cpp:@LINE@\n"));
    EXPECT_TRUE(matches("abc", "abc"));
    EXPECT_FALSE(matches("abcd", "abc"));
}

}
}
