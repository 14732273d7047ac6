/*
 * Checks that quoting adds double quotes, escapes quotes, backslashes and control bytes, and
 * leaves UTF-8 alone.
 */
#include "core/quoted_text.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(quoted_text, escapes_what_would_break_a_line_and_keeps_utf8)
{
    struct case_t {
        std::string_view text;
        std::string_view expected;
    };
    // The control characters come with a length because a view of the bare literal would end at
    // its NUL.
    const case_t cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {std::string_view("\n\t\x00\x1f\x7f", 5), R"("\x0a\x09\x00\x1f\x7f")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.text), c.expected);
    }
}

}
}
