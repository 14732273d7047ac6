/*
 * Checks how a text in an XML attribute becomes a bool. Each text is set on a fresh element and
 * read twice, once with each default: a recognised word gives the same answer both times, while
 * any other text gives back whichever default was passed. A second test covers an attribute that
 * is absent under the exact name asked for.
 */
#include "core/xml/read_bool_attribute.hpp"

#include <gtest/gtest.h>

#include <tinyxml2.h>

namespace corvane::xml {
namespace {

TEST(read_bool_attribute, reads_words_in_any_case_around_blanks)
{
    struct case_t {
        const char* value;
        bool expected_with_default_false;
        bool expected_with_default_true;
    };
    // "  Yes\t" must be true even against a default of false, so case and outer blanks do not
    // count. "2" and "01" follow the default, which shows that the text is compared as a word and
    // not converted as a number.
    const case_t cases[] = {
        {"  Yes\t", true, true},
        {"TRUE", true, true},
        {"on", true, true},
        {"1", true, true},
        {"OFF", false, false},
        {" no ", false, false},
        {"False", false, false},
        {"0", false, false},
        {"2", false, true},
        {"   ", false, true},
        {"", false, true},
        {"yess", false, true},
        {"y es", false, true},
        {"01", false, true},
    };
    for (const auto& c : cases) {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* const element = document.NewElement("counter");
        document.InsertEndChild(element);
        element->SetAttribute("enabled", c.value);
        EXPECT_EQ(read_bool_attribute(*element, "enabled", false), c.expected_with_default_false) << '"' << c.value << '"';
        EXPECT_EQ(read_bool_attribute(*element, "enabled", true), c.expected_with_default_true) << '"' << c.value << '"';
    }
}

TEST(read_bool_attribute, missing_attribute_gives_the_default_and_names_match_exactly)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<counter Enabled="yes"/>)"), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement& element = *document.RootElement();
    // Only "Enabled" exists here, so a lookup that ignored case would find "yes" and return true.
    EXPECT_FALSE(read_bool_attribute(element, "enabled", false));
    EXPECT_TRUE(read_bool_attribute(element, "enabled", true));
    EXPECT_TRUE(read_bool_attribute(element, "Enabled", false));
}

}
}
