/*
 * Checks that the span helpers refuse an offset past the end but accept one equal to the size, and
 * that consume shortens its span in place instead of throwing.
 */
#include "core/span_utils.hpp"

#include <gtest/gtest.h>

#include <array>

namespace corvane::span_utils {
namespace {

TEST(span_utils, drop_front_and_subspan_check_the_offset)
{
    std::array<int, 4> data{1, 2, 3, 4};
    const std::span<int> s(data);
    EXPECT_EQ(drop_front(s, 4).size(), 0u);
    EXPECT_EQ(drop_front(s, 1).front(), 2);
    EXPECT_THROW((void)drop_front(s, 5), assertion_failure_t);

    EXPECT_EQ(subspan(s, 4, 1).size(), 0u);
    EXPECT_EQ(subspan(s, 1, 2).size(), 2u);
    // The count is cut to what is left after the offset: 4 - 3 = 1.
    EXPECT_EQ(subspan(s, 3, 100).size(), 1u);
    // A huge count from corrupt input must be cut, not wrap around.
    EXPECT_EQ(subspan(s, 2, SIZE_MAX).size(), 2u);
    try {
        (void)subspan(s, 5, 0);
        FAIL();
    }
    catch (const assertion_failure_t& e) {
        EXPECT_STREQ(e.what(), "n <= s.size()");
    }
}

TEST(span_utils, consume_empties_the_span_when_too_short)
{
    std::array<int, 3> data{1, 2, 3};
    std::span<int> s(data);
    consume(s, 0);
    EXPECT_EQ(s.size(), 3u);
    consume(s, 2);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.front(), 3);
    // Asking for 2 when 1 is left resets the span to a null pointer, a state the next consume must
    // accept.
    consume(s, 2);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), nullptr);
    consume(s, 0);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), nullptr);
}

}
}
