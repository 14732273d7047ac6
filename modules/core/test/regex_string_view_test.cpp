/*
 * Checks that to_string_view turns a Boost submatch into a view of the searched characters, both
 * for matches over a std::string and for matches over character pointers.
 */
#include "core/regex_string_view.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(regex_string_view, views_matched_characters_in_place)
{
    const std::string text = "cpu=12 name=";
    // Group 1 starts after the four characters of "cpu=", hence offset 4 below. Group 2 is
    // optional and takes no part; group 3 takes part but matches zero characters, as the text ends
    // after "name=".
    const boost::regex pattern(R"(cpu=(\d+) (x)?name=(\w*))");
    boost::smatch match;
    ASSERT_TRUE(boost::regex_search(text, match, pattern));

    const std::string_view cpu = to_string_view(match[1]);
    EXPECT_EQ(cpu, "12");
    // A view into the searched text, not a copy.
    EXPECT_EQ(cpu.data(), text.data() + 4);
    // Unmatched group and a group that matched nothing.
    EXPECT_TRUE(to_string_view(match[2]).empty());
    // Both groups give an empty view, so only the matched flag of the submatch tells them apart.
    EXPECT_FALSE(match[2].matched);
    EXPECT_TRUE(to_string_view(match[3]).empty());
    EXPECT_TRUE(match[3].matched);
}

TEST(regex_string_view, works_on_character_pointers)
{
    const char* const text = "key: value";
    boost::cmatch match;
    ASSERT_TRUE(boost::regex_match(text, match, boost::regex(R"((\w+): (\w+))")));
    EXPECT_EQ(to_string_view(match[2]), "value");
    EXPECT_EQ(to_string_view(match[0]), "key: value");
}

}
}
