/*
 * Drives parse_command_line with argument lists and checks the returned result, the options it
 * filled in and the records it logged. Most tests go through parse, which starts from default
 * options, and those that look at messages create a recording sink first. Together they fix which
 * mistakes end the parse with invalid, which are only logged while parsing goes on, and which
 * leave as exceptions.
 */
#include "utils/parse_command_line.hpp"

#include "test_support/recording_log_sink.hpp"
#include "text_lines.hpp"
#include "utils/help_page.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using logging::log_level_t;

// Keeps the two outputs of one call together: the returned result and the options passed by
// reference.
struct parsed_t {
    command_line_result_t result;
    options_t options;
};

// Uses new default options for each call, so a case sees only its own arguments. Exceptions pass
// through to the test.
parsed_t parse(const std::vector<std::string>& arguments)
{
    parsed_t parsed{command_line_result_t::invalid, {}};
    parsed.result = parse_command_line(arguments, parsed.options);
    return parsed;
}

TEST(parse_command_line, sets_each_flag_and_the_last_one_counts)
{
    struct case_t {
        std::vector<std::string> arguments;
        // A pointer to member lets one loop check whichever option a row names.
        bool options_t::*field;
        bool expected;
    };
    // Rows with two arguments give a flag and then its opposite, and the second one decides:
    // "--clean" followed by "--no-clean" leaves clean false. "--bottom-up" has no field of its own
    // but clears top_down.
    const std::vector<case_t> cases = {
        {{"--verbose"}, &options_t::verbose, true},
        {{"--clean"}, &options_t::clean, true},
        {{"--clean", "--no-clean"}, &options_t::clean, false},
        {{"--clean-report"}, &options_t::clean_report, true},
        {{"--clean-report", "--no-clean-report"}, &options_t::clean_report, false},
        {{"--serialize"}, &options_t::serialize, true},
        {{"--serialize", "--no-serialize"}, &options_t::serialize, false},
        {{"--print-results"}, &options_t::print_results, true},
        {{"--use-inlines"}, &options_t::use_inlines, true},
        {{"--use-inlines", "--no-use-inlines"}, &options_t::use_inlines, false},
        {{"--no-all-images"}, &options_t::all_images, false},
        {{"--no-all-images", "--all-images"}, &options_t::all_images, true},
        {{"--no-all-jitdumps"}, &options_t::all_jitdumps, false},
        {{"--no-all-jitdumps", "--all-jitdumps"}, &options_t::all_jitdumps, true},
        {{"--bottom-up"}, &options_t::top_down, false},
        {{"--no-backtrace"}, &options_t::backtrace, false},
        {{"--no-spe"}, &options_t::spe, false},
        {{"--all-columns"}, &options_t::all_columns, true},
        {{"--list-images"}, &options_t::list_images, true},
        {{"--collect-images"}, &options_t::collect_images, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const parsed_t parsed = parse(c.arguments);
        EXPECT_EQ(parsed.result, command_line_result_t::run);
        EXPECT_EQ(parsed.options.*c.field, c.expected);
        EXPECT_TRUE(parsed.options.capture_directories.empty());
        // The flag touches its own field only.
        options_t expected;
        // Default options with just this field changed are the reference for the other fields in
        // the table.
        expected.*c.field = c.expected;
        for (const case_t& other : cases) {
            // Several rows share a field, such as the two for clean; those of the current field
            // are skipped, as it was checked above.
            if (other.field != c.field) {
                EXPECT_EQ(parsed.options.*other.field, expected.*other.field) << other.arguments.front();
            }
        }
    }
}

TEST(parse_command_line, reads_the_output_directory)
{
    struct case_t {
        std::vector<std::string> arguments;
        command_line_result_t result;
        std::string csv_path;
        std::vector<std::string> errors;
    };
    // The path starts as "." and the later of -o and --no-output wins; --no-output and an empty
    // value both leave it empty. A value that begins with a dash counts as missing, even a lone
    // "-", which ends the parse as invalid with the default path kept. "--output=out" is not split
    // at the equals sign: it is logged as an unexpected argument while the result stays run.
    const std::vector<case_t> cases = {
        {{}, command_line_result_t::run, ".", {}},
        {{"-o", "out"}, command_line_result_t::run, "out", {}},
        {{"--output", "out/reports"}, command_line_result_t::run, "out/reports", {}},
        {{"--no-output"}, command_line_result_t::run, "", {}},
        {{"-o", "out", "--no-output"}, command_line_result_t::run, "", {}},
        {{"--no-output", "-o", "out"}, command_line_result_t::run, "out", {}},
        {{"-o", ""}, command_line_result_t::run, "", {}},
        {{"-o"}, command_line_result_t::invalid, ".", {"Missing argument to -o"}},
        {{"--output"}, command_line_result_t::invalid, ".", {"Missing argument to --output"}},
        {{"-o", "--print-results"}, command_line_result_t::invalid, ".", {"Missing argument to -o"}},
        {{"--output", "-x"}, command_line_result_t::invalid, ".", {"Missing argument to --output"}},
        {{"--output", "-"}, command_line_result_t::invalid, ".", {"Missing argument to --output"}},
        {{"--output=out"}, command_line_result_t::run, ".", {"Unexpected argument '--output=out'"}},
    };
    for (const case_t& c : cases) {
        // Prints the whole list, since the first case has no arguments and front() on it would be
        // undefined.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const test::recording_log_sink_t log;
        const parsed_t parsed = parse(c.arguments);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(parsed.options.csv_path, c.csv_path);
        EXPECT_EQ(log.messages(log_level_t::error), c.errors);
        EXPECT_TRUE(parsed.options.capture_directories.empty());
    }
}

TEST(parse_command_line, accepts_only_a_non_negative_decimal_threshold)
{
    struct case_t {
        std::string value;
        bool valid;
        // Rows that are not valid expect 1, the default, because a refused value must leave the
        // option untouched.
        std::int64_t threshold;
    };
    // One sign may precede the digits, so "-0" passes as 0 while "-1" is refused for being
    // negative. 9223372036854775807 is the largest 64-bit signed value; the last row is one more
    // and is refused instead of wrapping around. Blanks, fractions and hexadecimal are refused
    // because the entire value has to be a decimal number.
    const std::vector<case_t> cases = {
        {"+7", true, 7},
        {"0", true, 0},
        {"-0", true, 0},
        {"12", true, 12},
        {"9223372036854775807", true, 9223372036854775807},
        {"-1", false, 1},
        {"+-1", false, 1},
        {"1.5", false, 1},
        {"0x10", false, 1},
        {"", false, 1},
        {"+", false, 1},
        {" 7", false, 1},
        {"7 ", false, 1},
        {"++7", false, 1},
        {"9223372036854775808", false, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.value);
        const test::recording_log_sink_t log;
        // The directory after the value serves as a marker: it is collected only if parsing goes
        // on past the value.
        const parsed_t parsed = parse({"--metric-nesting-threshold", c.value, "capture"});
        EXPECT_EQ(parsed.options.metric_nesting_threshold, c.threshold);
        if (c.valid) {
            EXPECT_EQ(parsed.result, command_line_result_t::run);
            EXPECT_TRUE(log.messages(log_level_t::error).empty());
            EXPECT_EQ(parsed.options.capture_directories, std::vector<std::string>{"capture"});
        }
        else {
            EXPECT_EQ(parsed.result, command_line_result_t::invalid);
            EXPECT_EQ(log.messages(log_level_t::error),
                      std::vector<std::string>{"Invalid argument to --metric-nesting-threshold"});
            // Parsing stopped at the bad value.
            EXPECT_TRUE(parsed.options.capture_directories.empty());
        }
    }
}

TEST(parse_command_line, reports_each_value_taking_option_without_its_value)
{
    // The loop variable is a std::string so that the expected message can be built with + below.
    // The message names the option as it was typed, "-o" and not "--output".
    for (const std::string option :
         {"--pid", "--tid", "--upid", "--utid", "--between", "--metric-nesting-threshold", "--output", "-o"}) {
        SCOPED_TRACE(option);
        const test::recording_log_sink_t log;
        const parsed_t parsed = parse({"capture", option});
        EXPECT_EQ(parsed.result, command_line_result_t::invalid);
        EXPECT_EQ(log.messages(log_level_t::error), std::vector<std::string>{"Missing argument to " + option});
    }
}

TEST(parse_command_line, takes_option_values_as_they_stand)
{
    // Unlike --output, these options take the next argument even if it looks like an option:
    // "--verbose" becomes a pid name and "-h" a tid name, so neither acts as a flag. A leading
    // exclamation mark excludes, stored as true, so "!-5" gives {-5, true} and "+4" gives {4,
    // false}. Repeating --pid or --tid adds a filter; it does not replace the earlier one.
    const parsed_t parsed = parse({"--pid", "--verbose", "--between", "-1000", "--tid", "-h", "--utid", "!3",
                                   "--upid", "+4", "--pid", "!-5", "--tid", "6"});
    EXPECT_EQ(parsed.result, command_line_result_t::run);
    EXPECT_FALSE(parsed.options.verbose);
    // ASSERT stops the test here if the list is empty, as the next line reads its first element.
    ASSERT_EQ(parsed.options.pid_name_filters.size(), 1u);
    EXPECT_EQ(parsed.options.pid_name_filters[0].expression(), "--verbose");
    ASSERT_EQ(parsed.options.tid_name_filters.size(), 1u);
    EXPECT_EQ(parsed.options.tid_name_filters[0].expression(), "-h");
    EXPECT_EQ(parsed.options.pid_filters, (pid_tid_filter_map_t{{-5, true}}));
    EXPECT_EQ(parsed.options.tid_filters, (pid_tid_filter_map_t{{6, false}}));
    EXPECT_EQ(parsed.options.utid_filters, (unique_id_filter_map_t{{3, true}}));
    EXPECT_EQ(parsed.options.upid_filters, (unique_id_filter_map_t{{4, false}}));
    EXPECT_TRUE(parsed.options.between.set);
    // The value "-1000" has an open start, which is stored as -1.
    EXPECT_EQ(parsed.options.between.from, -1);
    EXPECT_EQ(parsed.options.between.to, 1000);
    EXPECT_TRUE(parsed.options.capture_directories.empty());
}

TEST(parse_command_line, keeps_every_other_argument_as_a_capture_directory)
{
    const test::recording_log_sink_t log;
    // Unknown words with a single dash, a lone dash and the empty string all count as directories,
    // and "b" is kept twice in its original order. Unknown words with two dashes are reported and
    // dropped without ending the parse. Matching is case-sensitive, so "--Help" does not show the
    // help page.
    const parsed_t parsed = parse({"b", "-x", "--", "", "-", "--clean", "a", "--Help", "b", "-help"});
    EXPECT_EQ(parsed.result, command_line_result_t::run);
    EXPECT_EQ(parsed.options.capture_directories, (std::vector<std::string>{"b", "-x", "", "-", "a", "b", "-help"}));
    EXPECT_EQ(log.messages(log_level_t::error),
              (std::vector<std::string>{"Unexpected argument '--'", "Unexpected argument '--Help'"}));
}

TEST(parse_command_line, logs_long_arguments_and_values_at_debug_level)
{
    const test::recording_log_sink_t log;
    // Words with two dashes are logged, known or not, and so are the values "5" and "out". The
    // directory "capture", "-x" and the short option "-o" itself leave no debug record.
    parse({"capture", "--pid", "5", "-x", "--", "-o", "out", "--nope"});
    EXPECT_EQ(log.messages(log_level_t::debug),
              (std::vector<std::string>{"      - --pid", "      - 5", "      - --", "      - out", "      - --nope"}));
}

TEST(parse_command_line, stops_at_help_and_writes_the_page)
{
    for (const std::string help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const test::recording_log_sink_t log;
        // Nothing after the help option is looked at, not even a value-taking option at the end.
        const parsed_t parsed = parse({"capA", help, "capB", "--unknown", "--pid"});
        EXPECT_EQ(parsed.result, command_line_result_t::help_shown);
        // The directory before the help option is kept, while "capB" after it is never reached.
        EXPECT_EQ(parsed.options.capture_directories, std::vector<std::string>{"capA"});
        // One record per line of the page; its final line feed leaves an empty line under it.
        std::vector<std::string> lines = test::lines_of(help_page_text());
        lines.push_back("");
        EXPECT_EQ(log.messages(log_level_t::info), lines);
        EXPECT_TRUE(log.messages(log_level_t::error).empty());
    }
}

TEST(parse_command_line, leaves_filter_errors_to_the_caller)
{
    // An empty value, a lone exclamation mark and a pattern that does not compile leave
    // parse_command_line as exceptions, not as an invalid result. A caller has to be ready to
    // catch them.
    EXPECT_ANY_THROW(parse({"--pid", ""}));
    EXPECT_ANY_THROW(parse({"--utid", "!"}));
    EXPECT_ANY_THROW(parse({"--tid", "("}));
}

}
}
