/*
 * Checks how parse_pid_tid_argument sorts a filter value into the id map or the list of name
 * expressions. A value that reads as a 32-bit integer is an id, anything else a name. Bad
 * exclusions and duplicates are logged and skipped, while empty values and broken patterns throw.
 * The two containers are filled over several calls, so the order of values matters.
 */
#include "utils/parse_pid_tid_argument.hpp"

#include "test_support/recording_log_sink.hpp"

#include "core/assertion_failure.hpp"

#include <boost/regex/pattern_except.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using logging::log_level_t;

// Reduces the filters to their pattern texts, so a list can be compared with plain strings, order
// included.
std::vector<std::string> expressions_of(const name_filter_list_t& names)
{
    std::vector<std::string> result;
    for (const name_regex_t& name : names) {
        result.push_back(name.expression());
    }
    return result;
}

TEST(parse_pid_tid_argument, sorts_values_into_ids_and_names)
{
    struct case_t {
        std::vector<std::string> values;
        // The mapped bool is true for an excluded id and false for an included one.
        pid_tid_filter_map_t ids;
        std::vector<std::string> names;
        std::vector<std::string> warnings;
    };
    // The exclamation mark is taken off before the rest is read, so warnings show the value
    // without it. A plus sign is dropped for the number but kept in the message: "42" and "+42"
    // are the same id, and the warning says +42.
    const std::vector<case_t> cases = {
        {{"5"}, {{5, false}}, {}, {}},
        {{"!5"}, {{5, true}}, {}, {}},
        // The first mention wins, whether it included or excluded the id.
        {{"5", "!5"}, {{5, false}}, {}, {"Duplicate pid/tid filter argument 5 is ignored"}},
        {{"!5", "5"}, {{5, true}}, {}, {"Duplicate pid/tid filter argument 5 is ignored"}},
        {{"+42"}, {{42, false}}, {}, {}},
        {{"!+42"}, {{42, true}}, {}, {}},
        {{"42", "+42"}, {{42, false}}, {}, {"Duplicate pid/tid filter argument +42 is ignored"}},
        {{"-3"}, {{-3, false}}, {}, {}},
        {{"+-3"}, {{-3, false}}, {}, {}},
        {{"2147483647", "-2147483648"}, {{2147483647, false}, {-2147483647 - 1, false}}, {}, {}},
        // Too large for 32 bits, or not only digits: a name expression.
        {{"99999999999"}, {}, {"99999999999"}, {}},
        {{"2147483648"}, {}, {"2147483648"}, {}},
        {{"12ab", " 5", "5 ", "0x10"}, {}, {"12ab", " 5", "5 ", "0x10"}, {}},
        {{"system_server", "Render.*"}, {}, {"system_server", "Render.*"}, {}},
        // Names cannot be excluded.
        {{"!foo"}, {}, {}, {"Invalid pid/tid filter argument foo is ignored"}},
        {{"!99999999999"}, {}, {}, {"Invalid pid/tid filter argument 99999999999 is ignored"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.values.front());
        const test::recording_log_sink_t log;
        pid_tid_filter_map_t ids;
        name_filter_list_t names;
        for (const std::string& value : c.values) {
            parse_pid_tid_argument(value, ids, names);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(expressions_of(names), c.names);
        EXPECT_EQ(log.messages(log_level_t::warning), c.warnings);
        EXPECT_EQ(log.size(), c.warnings.size());
    }
}

TEST(parse_pid_tid_argument, rejects_empty_value_and_lone_exclamation_mark)
{
    // Once its exclamation mark is removed, the second value is as empty as the first, so both hit
    // the same assertion.
    for (const std::string value : {"", "!"}) {
        SCOPED_TRACE(value);
        pid_tid_filter_map_t ids;
        name_filter_list_t names;
        try {
            parse_pid_tid_argument(value, ids, names);
            ADD_FAILURE() << "no assertion failure";
        }
        catch (const assertion_failure_t& failure) {
            EXPECT_STREQ(failure.what(), "!arg.empty()");
            // The location shows that the check fails in the parser's own source.
            EXPECT_EQ(failure.location.file, "modules/utils/src/parse_pid_tid_argument.cpp");
        }
        EXPECT_TRUE(ids.empty());
        EXPECT_TRUE(names.empty());
    }
}

TEST(parse_pid_tid_argument, passes_on_the_error_of_a_name_that_does_not_compile)
{
    pid_tid_filter_map_t ids;
    name_filter_list_t names;
    EXPECT_THROW(parse_pid_tid_argument("(", ids, names), boost::regex_error);
    // A plus sign alone is no number, so it is tried as a name, where a repeat with nothing to
    // repeat does not compile.
    EXPECT_THROW(parse_pid_tid_argument("+", ids, names), boost::regex_error);
    EXPECT_TRUE(names.empty());
}

}
}
