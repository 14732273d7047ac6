/*
 * Pins down how name_regex_t matches: the expression has to cover the entire name, and a pattern
 * that does not compile throws boost::regex_error from the constructor.
 */
#include "utils/name_regex.hpp"

#include <boost/regex/pattern_except.hpp>
#include <gtest/gtest.h>

namespace corvane::trelvis {
namespace {

TEST(name_regex, matches_whole_names_only)
{
    const name_regex_t regex("Render.*|main");
    EXPECT_EQ(regex.expression(), "Render.*|main");
    EXPECT_TRUE(regex.full_match("RenderThread"));
    EXPECT_TRUE(regex.full_match("main"));
    // A search would find "main" inside "domain"; a full match has to start at the first
    // character.
    EXPECT_FALSE(regex.full_match("domain"));
    EXPECT_FALSE(regex.full_match("mainloop"));
    EXPECT_FALSE(regex.full_match("xRender"));
    // Copies share the compiled expression and behave the same.
    const name_regex_t copy = regex;
    EXPECT_TRUE(copy.full_match("Render"));
}

TEST(name_regex, uses_perl_syntax)
{
    EXPECT_TRUE(name_regex_t(R"(\d+)").full_match("123"));
    // Case is ignored here, yet the match fails because "Flinger" is left over; \w* in the next
    // pattern takes it up.
    EXPECT_FALSE(name_regex_t(R"((?i)surface)").full_match("SurfaceFlinger"));
    EXPECT_TRUE(name_regex_t(R"((?i)surface\w*)").full_match("SurfaceFlinger"));
    EXPECT_THROW(name_regex_t("("), boost::regex_error);
    EXPECT_THROW(name_regex_t("[a"), boost::regex_error);
}

}
}
