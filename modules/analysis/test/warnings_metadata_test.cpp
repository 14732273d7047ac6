/*
 * Tests how warnings are written to warnings.xml in a capture folder and how category and severity
 * values become words. Setup warnings and capture warnings go in as two separate lists and come
 * out under one root, setup first. The file is compared as a whole, so order, attributes and
 * escapes all count, and it is then parsed again to show that the texts survive.
 */
#include "analysis/db/write/warnings_metadata_writer.hpp"

#include "metadata_file_text.hpp"
#include "test_support/capture_folder_writer.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

namespace corvane::analysis::db {
namespace {

using test::contents_of;
using test::metadata_file;

TEST(warnings_metadata, writes_daemon_warnings_then_the_capture_table)
{
    test::capture_folder_writer_t db;
    // Given out of order to show the sorting by title and then by text: a title/y, a title/z, b
    // title. These pairs carry no category or severity, so the writer supplies the same ones for
    // each.
    const write::setup_warning_set_t other_warnings = {{"b title", "second"}, {"a title", "z"}, {"a title", "y"}};
    // Capture warnings keep the order given here; sorting would put the empty title first. The
    // values 42 and 7 match no known word and must be written as "unknown" rather than fail.
    const std::vector<warning_t> capture_warnings = {
        {"Lost samples", warning_category_t::corruption, warning_severity_t::high, "1 < 2 & \"3\""},
        {"", warning_category_t(42), warning_severity_t(7), ""},
        {"Images", warning_category_t::retrieve_image, warning_severity_t::low, "no text > none"},
    };
    write::write_warnings_metadata(other_warnings, capture_warnings, db.root());
    EXPECT_EQ(contents_of(db.root() / "warnings.xml"),
              metadata_file(R"(<warnings>)"
                            R"(<warning title="a title" category_id="pellux_setup" severity="medium">y</warning>)"
                            R"(<warning title="a title" category_id="pellux_setup" severity="medium">z</warning>)"
                            R"(<warning title="b title" category_id="pellux_setup" severity="medium">second</warning>)"
                            R"(<warning title="Lost samples" category_id="corruption" severity="high">1 &lt; 2 &amp; "3"</warning>)"
                            R"(<warning title="" category_id="unknown" severity="unknown"></warning>)"
                            R"(<warning title="Images" category_id="retrieve_image" severity="low">no text &gt; none</warning>)"
                            R"(</warnings>)"));

    // Whatever the escapes, a reader gets the texts back.
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile((db.root() / "warnings.xml").string().c_str()), tinyxml2::XML_SUCCESS);
    // Three setup warnings come first, so three steps from the first element reach "Lost samples",
    // the one whose text needs escapes.
    const auto* fourth = document.FirstChildElement("warnings")->FirstChildElement("warning");
    for (int i = 0; i < 3; ++i) {
        fourth = fourth->NextSiblingElement("warning");
    }
    EXPECT_STREQ(fourth->GetText(), "1 < 2 & \"3\"");
}

TEST(warnings_metadata, no_warnings_give_an_empty_root)
{
    test::capture_folder_writer_t db;
    // With both lists empty the file is still written, with a self-closing root.
    write::write_warnings_metadata({}, {}, db.root());
    EXPECT_EQ(contents_of(db.root() / "warnings.xml"), metadata_file("<warnings/>"));
}

TEST(warnings_metadata, words_of_categories_and_severities)
{
    struct category_case_t {
        int value;
        const char* text;
    };
    // The values have gaps, so 7 and 18 are unknown although larger ones have words. The ends are
    // checked as well: 23 has a word, while 24 and -1 do not.
    const category_case_t categories[] = {
        {0, "incompatible_chart"}, {6, "pellux_protocol"}, {7, "unknown"}, {8, "annotate"}, {11, "elf_dwarf"},
        {18, "unknown"},           {19, "retrieve_image"}, {23, "nevrix"}, {24, "unknown"}, {-1, "unknown"},
    };
    for (const auto& c : categories) {
        EXPECT_EQ(warning_category_text(warning_category_t(c.value)), c.text) << c.value;
    }
    struct severity_case_t {
        int value;
        const char* text;
    };
    // Covers the three known severities and one value on either side of their range.
    const severity_case_t severities[] = {{0, "low"}, {1, "medium"}, {2, "high"}, {3, "unknown"}, {-2, "unknown"}};
    for (const auto& c : severities) {
        EXPECT_EQ(warning_severity_text(warning_severity_t(c.value)), c.text) << c.value;
    }
}

}
}
