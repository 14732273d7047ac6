/*
 * Tests how setup warning text becomes a set of title and text pairs. add_warnings cuts its input
 * at the bars, and each piece follows the same rules as parse_setup_warning, including the default
 * title "Pellux Setup".
 */
#include "zqcformat/xml/counters_xml.hpp"
#include "zqcformat/xml/parse_setup_warning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::xml {
namespace {

TEST(parse_setup_warning, splits_title_and_text_at_the_first_line_feed)
{
    struct case_t {
        std::string warning;
        warning_set_t expected;
    };
    // Trimming comes before the split, so "Title\n" loses its line feed and becomes text under the
    // default title. Later line feeds stay in the text, and blank input adds nothing.
    const std::vector<case_t> cases = {
        {"  No kernel symbols  ", {{"Pellux Setup", "No kernel symbols"}}},
        {" Title \n first line\n second line \n", {{"Title", "first line\n second line"}}},
        {"Title\n", {{"Pellux Setup", "Title"}}},
        {"Title\n\n body", {{"Title", "body"}}},
        {" \t\n ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        warning_set_t warnings;
        parse_setup_warning(c.warning, warnings);
        EXPECT_EQ(warnings, c.expected) << c.warning;
    }
    // Both calls fill the same set, and trimming makes the two warnings equal, so one remains.
    warning_set_t twice;
    parse_setup_warning("same", twice);
    parse_setup_warning(" same ", twice);
    EXPECT_EQ(twice.size(), 1u);
}

TEST(add_warnings, every_bar_separated_piece_is_one_warning)
{
    struct case_t {
        std::string text;
        warning_set_t expected;
    };
    // Empty pieces add no warning, and each piece may carry its own title.
    const std::vector<case_t> cases = {
        {"one|two", {{"Pellux Setup", "one"}, {"Pellux Setup", "two"}}},
        {"one|", {{"Pellux Setup", "one"}}},
        {"|", {}},
        {"||a", {{"Pellux Setup", "a"}}},
        {"T\nx|U\ny", {{"T", "x"}, {"U", "y"}}},
    };
    for (const auto& c : cases) {
        warning_set_t warnings;
        corvane::xml::add_warnings(c.text, warnings);
        EXPECT_EQ(warnings, c.expected) << c.text;
    }
}

}
}
