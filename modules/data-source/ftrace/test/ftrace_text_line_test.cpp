/*
 * Tests the splitting of ftrace text lines into pid, cpu, time, name and arguments, and the
 * conversion of the time to nanoseconds. The splitter is held to the behaviour of a regular
 * expression in two ways: by a table of chosen lines, and by comparing it with boost::regex on
 * random ones. A further test feeds it a line too costly for backtracking. The remaining tests
 * cover the lost-data marker and the range limits of the timestamp.
 */
#include "data-source/ftrace/ftrace_text_line.hpp"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

/// The groups as "pid|cpu|seconds|fraction|name|args", or "-" when the line does not match.
std::string groups_of(std::string_view line)
{
    const auto parts = match_ftrace_line(line);
    if (!parts) {
        return "-";
    }
    std::string text;
    for (const std::string_view part : {parts->pid, parts->cpu, parts->seconds, parts->fraction, parts->name}) {
        text.append(part).append("|");
    }
    // The arguments come last, so a '|' inside them cannot be confused with a separator.
    return text.append(parts->args);
}

TEST(match_ftrace_line, splits_a_line_that_the_pattern_matches_whole)
{
    struct case_t {
        std::string line;
        std::string groups;
    };
    const std::vector<case_t> cases{
        {"          <idle>-0     [001] d..2  1234.567890: cpu_idle: state=1 cpu_id=1",
         "0|001|1234|567890|cpu_idle|state=1 cpu_id=1"},
        // Task names may hold '-' and ':'; the flags may be empty.
        {"kworker/u8:2-x-123 [3]  5.1: tracing_mark_write: B|123|a: b", "123|3|5|1|tracing_mark_write|B|123|a: b"},
        {"a-1 [2] f 3.4: sched switch: ", "1|2|3|4|sched switch|"},
        // The leading ".*" is greedy: the last "-pid [cpu]" after which the rest fits wins, even
        // inside the arguments.
        {"a-1 [2] x 5.6: n: z-7 [8] y 9.10: q: r", "7|8|9|10|q|r"},
        {"a-1 [2] x 5.6: n: z-7 [8] no time here", "1|2|5|6|n|z-7 [8] no time here"},
        {"a-1 [2] f 3.4: name: \r", "1|2|3|4|name|\r"},
        // Not the layout: a missing part, a colon inside the flags, letters in numbers.
        {"a-1 [2] f 3.4: name:x", "-"},
        {"a-1 [2] f 3.4 name: x", "-"},
        {"a-1 [2] f: 3.4: name: x", "-"},
        {"a-1 [2]  3.4: : x", "-"},
        {"a- 1 [2] f 3.4: n: x", "-"},
        {"a-1 [2x] f 3.4: n: x", "-"},
        {"a-1 [2] f 3.: n: x", "-"},
        {"a-1 [2] 3.4: n: x", "-"},
        {"CPU:3 [LOST 12 EVENTS]", "-"},
        {"", "-"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(groups_of(c.line), c.groups);
    }
}

/// A line of the layout with random pieces around and inside its parts, then a few random edits,
/// so that about half the lines still match and the others miss by little.
std::string random_line(std::mt19937& random)
{
    static const std::vector<std::string> pieces{"-", "-1", "42", " ", "  ", "[", "]", "[3]", ":", ": ", ".", "5.6",
                                                 "a", "x-7 [0] ", " 1.25: ", "ev: ", "\r", "\t", "0"};
    // Joins between zero and the given number of random pieces.
    const auto some = [&](int most) {
        std::string text;
        for (int k = static_cast<int>(random() % static_cast<unsigned>(most + 1)); k > 0; --k) {
            text += pieces[random() % pieces.size()];
        }
        return text;
    };
    const auto number = [&] { return std::to_string(random() % 1000); };
    // Before the edits the core of the line is well formed; the random pieces around it may still
    // add a second candidate start or a colon that spoils the name.
    std::string line = some(3) + "-" + number() + std::string(1 + random() % 2, ' ') + "[" + number() + "] " + some(2) +
                       " " + number() + "." + number() + ": " + "ev" + some(1) + ": " + some(3);
    static const std::string alphabet = "-1 []:.a";
    // The test for an empty line must come first, since the position is taken modulo its size.
    for (int edits = static_cast<int>(random() % 3); edits > 0 && !line.empty(); --edits) {
        const std::size_t at = random() % line.size();
        // Deletes, inserts or replaces one character, drawn from those that carry the layout.
        switch (random() % 3) {
        case 0: line.erase(at, 1); break;
        case 1: line.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        default: line[at] = alphabet[random() % alphabet.size()]; break;
        }
    }
    return line;
}

// The expression is the reference: the line must be accepted or refused alike, and when accepted
// all six groups must agree, including which of several candidate starts wins.
TEST(match_ftrace_line, splits_every_line_as_the_pattern_engine_does)
{
    const boost::regex pattern(R"(^.*-([0-9]+) +\[(\d+)\] [^:]* ([0-9]+)\.([0-9]+): ([^:]+): (.*)$)");
    // The fixed seed makes a failing line come up again on the next run.
    std::mt19937 random(20261216);
    std::size_t matched = 0;
    for (int n = 0; n < 20000; ++n) {
        const std::string line = random_line(random);
        boost::smatch groups;
        std::string expected = "-";
        if (boost::regex_match(line, groups, pattern)) {
            ++matched;
            expected.clear();
            // Builds the same '|'-joined form as groups_of, with the sixth group, the arguments,
            // left without a separator.
            for (int g = 1; g <= 5; ++g) {
                expected += groups[g].str() + "|";
            }
            expected += groups[6].str();
        }
        ASSERT_EQ(groups_of(line), expected) << "line \"" << line << "\"";
    }
    // Guards the generator: if nearly all lines matched or nearly all missed, the comparison would
    // say little. Each outcome must make up more than a tenth of the 20000 lines.
    EXPECT_GT(matched, 2000u);
    EXPECT_LT(matched, 18000u);
}

TEST(match_ftrace_line, reads_a_line_on_which_a_backtracking_engine_gives_up)
{
    // Every "-1 [2] " could start the line's parts, and no colon ends any of them: a backtracking
    // engine tries each against the rest of the line.
    std::string pathological;
    // Nine characters repeated 20000 times make a line of 180000.
    for (int k = 0; k < 20000; ++k) {
        pathological += "a-1 [2]  ";
    }
    // The run alone has no match. With a complete layout after it, the last start wins; with one
    // before it, the run lands whole in the arguments because none of its own starts can be
    // completed.
    EXPECT_EQ(groups_of(pathological), "-");
    EXPECT_EQ(groups_of(pathological + "x-9 [1] f 2.5: ev: a"), "9|1|2|5|ev|a");
    EXPECT_EQ(groups_of("x-9 [1] f 2.5: ev: " + pathological), "9|1|2|5|ev|" + pathological);
}

// Only the prefix "CPU:" decides, at the very start and in this case; what follows it is not
// looked at.
TEST(match_ftrace_line, tells_lost_data_lines)
{
    EXPECT_TRUE(is_lost_data_line("CPU:1 [LOST 3 EVENTS]"));
    EXPECT_TRUE(is_lost_data_line("CPU:x"));
    EXPECT_TRUE(is_lost_data_line("CPU:"));
    EXPECT_FALSE(is_lost_data_line("CPU"));
    EXPECT_FALSE(is_lost_data_line(" CPU:1"));
    EXPECT_FALSE(is_lost_data_line("cpu:1 lost"));
}

// A shorter fraction counts as if padded with zeros to nine digits: "5" is 500000000 ns and
// "123456" is 123456000. Digits past the ninth are cut off, not rounded, so 0.123456789987 ends in
// 789.
TEST(ftrace_line_timestamp, scales_the_first_nine_fraction_digits_to_nanoseconds)
{
    struct case_t {
        std::string seconds;
        std::string fraction;
        std::uint64_t nanoseconds;
    };
    const std::vector<case_t> cases{
        {"1", "5", 1'500'000'000},
        {"12", "123456", 12'123'456'000},
        {"12", "123456789", 12'123'456'789},
        {"0", "123456789987", 123'456'789},
        {"0", "000000000", 0},
        {"0007", "000000001", 7'000'000'001},
        {"18446744073", "709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.seconds + "." + c.fraction);
        EXPECT_EQ(ftrace_line_timestamp(c.seconds, c.fraction), c.nanoseconds);
    }
}

TEST(ftrace_line_timestamp, refuses_seconds_whose_nanoseconds_do_not_fit)
{
    struct case_t {
        std::string seconds;
        std::string fraction;
    };
    // The first row is one nanosecond above the largest accepted time, so there the overflow comes
    // from adding the fraction, not from scaling the seconds. The last has more digits than 64
    // bits can hold.
    const std::vector<case_t> cases{
        {"18446744073", "709551616"},
        {"18446744074", "0"},
        // Twenty digits still fit the seconds' own type; only the product overflows.
        {"18446744073709551615", "0"},
        {"184467440737095516150", "0"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.seconds + "." + c.fraction);
        try {
            (void)ftrace_line_timestamp(c.seconds, c.fraction);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::result_out_of_range));
        }
    }
}

}
}
