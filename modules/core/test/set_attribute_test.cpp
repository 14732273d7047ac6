/*
 * Checks that set_attribute takes a pointer and a length and ends the value at the first NUL or
 * after that many bytes, whichever comes first. If nothing is left, the element gets no attribute
 * at all, not an empty one.
 */
#include "core/xml/set_attribute.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstddef>
#include <string>

namespace corvane::xml {
namespace {

TEST(set_attribute, stops_at_the_first_nul_or_after_length_bytes)
{
    struct case_t {
        std::string bytes;
        std::size_t length;
        const char* expected; // null: no attribute
    };
    // The explicit sizes keep the bytes after a NUL in the string: "ab\0cd" with length 5 must
    // give "ab". Markup characters must come back from the element unchanged.
    const case_t cases[] = {
        {"abcdef", 3, "abc"},
        {std::string("ab\0cd", 5), 5, "ab"},
        {"abc", 3, "abc"},
        {"abc", 0, nullptr},
        {std::string("\0abc", 4), 4, nullptr},
        {"<&\">", 4, "<&\">"},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        auto* element = document.NewElement("e");
        set_attribute(*element, "a", c.bytes.data(), c.length);
        const char* value = element->Attribute("a");
        if (c.expected == nullptr) {
            EXPECT_EQ(value, nullptr) << c.bytes;
            // Rules out an attribute stored under some other name.
            EXPECT_EQ(element->FirstAttribute(), nullptr);
        }
        else {
            ASSERT_NE(value, nullptr) << c.bytes;
            EXPECT_EQ(std::string(value), c.expected);
        }
    }
}

TEST(set_attribute, reads_no_byte_past_length)
{
    // A text that is not terminated: only the first two bytes belong to it.
    const char bytes[] = {'x', 'y', 'z'};
    // There is no NUL after the 'z', so a search for a terminator would run off the array, and
    // reading one byte too many would give "xyz".
    tinyxml2::XMLDocument document;
    auto* element = document.NewElement("e");
    set_attribute(*element, "a", bytes, 2);
    EXPECT_STREQ(element->Attribute("a"), "xy");
}

}
}
