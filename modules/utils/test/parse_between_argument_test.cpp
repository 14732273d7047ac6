/*
 * Runs a table of time windows through parse_between_argument and compares the resulting range and
 * the logged warnings. The values of one case go into the same range object in turn, because an
 * accepted window makes later values duplicates.
 */
#include "utils/parse_between_argument.hpp"

#include "test_support/recording_log_sink.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using logging::log_level_t;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Holds the checked fields of a range with a defaulted comparison, so one EXPECT_EQ covers a whole
// window.
struct window_t {
    std::int64_t from;
    std::int64_t to;
    bool set;
    bool operator==(const window_t&) const = default;
};

window_t window_of(const between_range_t& range)
{
    return {range.from, range.to, range.set};
}

TEST(parse_between_argument, keeps_the_first_acceptable_window)
{
    struct case_t {
        std::vector<std::string> values;
        window_t window;
        std::vector<std::string> warnings;
    };
    // Expected whenever no window was accepted. A lone "-" ends up here too, but without a
    // warning.
    const window_t unset{0, 0, false};
    // An open start is stored as -1 and an open end as int64_max, and the start must be below the
    // end. So "--1" is refused because it means -1 to -1, and "9223372036854775807-" because its
    // open end equals its start. "5--3" splits at the first dash into 5 and -3, which are numbers
    // in the wrong order, hence the time-range warning and not the one for unreadable numbers.
    const std::vector<case_t> cases = {
        {{"1000-"}, {1000, int64_max, true}, {}},
        {{"-1000"}, {-1, 1000, true}, {}},
        {{"-0"}, {-1, 0, true}, {}},
        {{"1000-2000"}, {1000, 2000, true}, {}},
        {{"+5-+7"}, {5, 7, true}, {}},
        {{"0-9223372036854775807"}, {0, int64_max, true}, {}},
        {{"-"}, unset, {}},
        {{"5-5"}, unset, {"Invalid between time-range, ignoring: 5-5"}},
        {{"9-3"}, unset, {"Invalid between time-range, ignoring: 9-3"}},
        {{"5--3"}, unset, {"Invalid between time-range, ignoring: 5--3"}},
        {{"--1"}, unset, {"Invalid between time-range, ignoring: --1"}},
        {{"9223372036854775807-"}, unset, {"Invalid between time-range, ignoring: 9223372036854775807-"}},
        {{"1000"}, unset, {"Invalid between argument missing '-': 1000"}},
        {{""}, unset, {"Invalid between argument missing '-': "}},
        {{"a-5"}, unset, {"Invalid between argument: a-5"}},
        {{"5-b"}, unset, {"Invalid between argument: 5-b"}},
        {{"1.5-2"}, unset, {"Invalid between argument: 1.5-2"}},
        // A leading "-" opens the window at the start, so a negative start cannot be written.
        {{"-7-3"}, unset, {"Invalid between argument: -7-3"}},
        {{"-9223372036854775808"}, unset, {"Invalid between argument: -9223372036854775808"}},
        {{"1-2", "3-4"}, {1, 2, true}, {"Ignoring duplicate between argument: 3-4"}},
        {{"1-2", "x"}, {1, 2, true}, {"Ignoring duplicate between argument: x"}},
        // Only an accepted window counts as the first one.
        {{"9-3", "-"}, unset, {"Invalid between time-range, ignoring: 9-3"}},
        {{"9-3", "1-2"}, {1, 2, true}, {"Invalid between time-range, ignoring: 9-3"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.values.front());
        const test::recording_log_sink_t log;
        between_range_t range;
        for (const std::string& value : c.values) {
            parse_between_argument(value, range);
        }
        EXPECT_EQ(window_of(range), c.window);
        EXPECT_EQ(log.messages(log_level_t::warning), c.warnings);
        // The total matches the number of warnings, so nothing was logged at another level.
        EXPECT_EQ(log.size(), c.warnings.size());
    }
}

}
}
