/*
 * Tests how an event's text becomes a counter value through a user's regular expression. The
 * expression must match the whole text; its first group is then read as a decimal, or 1 is
 * returned when it has no group. No match gives nullopt, while a match whose group is not a number
 * throws.
 */
#include "data-source/ftrace/ftrace_pattern_counter.hpp"

#include "core/codec_error.hpp"

#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::ds::ftrace {
namespace {

TEST(ftrace_pattern_counter, takes_the_first_group_of_a_whole_match_as_the_value)
{
    struct case_t {
        std::string pattern;
        std::string text;
        std::optional<std::int64_t> value;
    };
    const std::vector<case_t> cases{
        {"gpu_([0-9]+)_(\\d+)", "gpu_12_7", 12},
        {"power_(-?[0-9]+)", "power_-3", -3},
        {"big_(\\d+)", "big_18446744073709551615", -1},
        {"sign_(\\+\\d+)", "sign_+9", 9},
        // Without groups each matching event counts once.
        {"gpu_.*", "gpu_job", 1},
        // Only a whole match counts.
        {"gpu_(\\d+)", "gpu_12x", std::nullopt},
        {"gpu_(\\d+)", "my_gpu_12", std::nullopt},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.text);
        EXPECT_EQ(ftrace_pattern_counter_value(boost::regex(c.pattern), c.text), c.value);
    }
}

TEST(ftrace_pattern_counter, refuses_a_group_that_is_not_a_number)
{
    // "rate_" matches too, because the group may be empty, and an empty group is refused like a
    // word.
    for (const std::string text : {"rate_fast", "rate_"}) {
        SCOPED_TRACE(text);
        // Catching by hand lets the test check both the error code and the full message.
        try {
            (void)ftrace_pattern_counter_value(boost::regex("rate_([a-z]*)"), text);
            ADD_FAILURE() << "no exception";
        }
        catch (const codec_exception_t& e) {
            EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_ftrace_counter_regex));
            EXPECT_EQ(std::string(e.what()),
                      "Does not match a numeric value: Invalid regex was specified for ftrace counter");
        }
    }
}

}
}
