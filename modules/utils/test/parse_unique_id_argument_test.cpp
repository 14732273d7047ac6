/*
 * Checks the upid and utid parsers against one shared table, so both have to give the same results
 * and the same log texts. Each case feeds its values into one map and compares the return values,
 * the map and the warnings. There is no fallback to names here: a value that is not an unsigned
 * 64-bit number is logged and ignored.
 */
#include "utils/parse_unique_id_argument.hpp"

#include "test_support/recording_log_sink.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using logging::log_level_t;
using parser_t = bool (*)(std::string_view, unique_id_filter_map_t&);

// The parameter is the parser to call, so each test body runs once per parser and must hold for
// both.
class parse_unique_id_argument : public testing::TestWithParam<parser_t> {};

TEST_P(parse_unique_id_argument, adds_unsigned_ids_once)
{
    struct case_t {
        std::vector<std::string> values;
        // Expected return values, one per call: true only if the id was added, false for a
        // duplicate or an invalid value.
        std::vector<bool> added;
        unique_id_filter_map_t ids;
        std::vector<std::string> warnings;
    };
    // The first mention of an id wins: "7" followed by "!7" leaves 7 included and returns false
    // the second time. 18446744073709551615 is the largest 64-bit unsigned value, and one more is
    // refused. Warnings show the value without its exclamation mark but otherwise as given, so "7
    // " keeps its trailing blank.
    const std::vector<case_t> cases = {
        {{"7"}, {true}, {{7, false}}, {}},
        {{"!7"}, {true}, {{7, true}}, {}},
        {{"+7"}, {true}, {{7, false}}, {}},
        {{"!+7"}, {true}, {{7, true}}, {}},
        {{"18446744073709551615"}, {true}, {{18446744073709551615ULL, false}}, {}},
        {{"7", "!7"}, {true, false}, {{7, false}}, {"Duplicate pid/tid filter argument 7 is ignored"}},
        {{"!7", "+7"}, {true, false}, {{7, true}}, {"Duplicate pid/tid filter argument +7 is ignored"}},
        {{"x"}, {false}, {}, {"Duplicate upid/utid filter argument x is invalid and ignored"}},
        {{"!x"}, {false}, {}, {"Duplicate upid/utid filter argument x is invalid and ignored"}},
        // No sign is accepted, and the value must fit 64 bits.
        {{"-1"}, {false}, {}, {"Duplicate upid/utid filter argument -1 is invalid and ignored"}},
        {{"+-1"}, {false}, {}, {"Duplicate upid/utid filter argument +-1 is invalid and ignored"}},
        {{"18446744073709551616"},
         {false},
         {},
         {"Duplicate upid/utid filter argument 18446744073709551616 is invalid and ignored"}},
        {{"!+"}, {false}, {}, {"Duplicate upid/utid filter argument + is invalid and ignored"}},
        {{"7 "}, {false}, {}, {"Duplicate upid/utid filter argument 7  is invalid and ignored"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.values.front());
        const test::recording_log_sink_t log;
        unique_id_filter_map_t ids;
        std::vector<bool> added;
        for (const std::string& value : c.values) {
            // The map carries over between the values of a case, which is what makes a repeated id
            // a duplicate.
            added.push_back(GetParam()(value, ids));
        }
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(log.messages(log_level_t::warning), c.warnings);
        EXPECT_EQ(log.size(), c.warnings.size());
    }
}

TEST_P(parse_unique_id_argument, rejects_empty_value_and_lone_exclamation_mark)
{
    // These values throw instead of returning false, and the map must stay empty.
    for (const std::string value : {"", "!"}) {
        SCOPED_TRACE(value);
        unique_id_filter_map_t ids;
        try {
            GetParam()(value, ids);
            ADD_FAILURE() << "no assertion failure";
        }
        catch (const assertion_failure_t& failure) {
            EXPECT_STREQ(failure.what(), "!arg.empty()");
        }
        EXPECT_TRUE(ids.empty());
    }
}

// Another parser with the same signature is covered by adding it to this list.
INSTANTIATE_TEST_SUITE_P(upid_and_utid,
                         parse_unique_id_argument,
                         testing::Values(&parse_upid_argument, &parse_utid_argument));

}
}
