/*
 * Checks the text that help_page_text() returns as one string. The first test splits it into lines
 * and fixes its layout: the number of lines, the headings and the column of the descriptions. The
 * second searches the unsplit text for options that must or must not appear.
 */
#include "utils/help_page.hpp"

#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using test::lines_of;

TEST(help_page, separates_sections_with_lines_of_78_blanks)
{
    const std::string page = help_page_text();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.back(), '\n');
    const std::vector<std::string> lines = lines_of(page);
    // The count is exact, so a new option or a rewrapped description changes it. It is asserted
    // because fixed indexes follow.
    ASSERT_EQ(lines.size(), 131u);
    const std::string separator(78, ' ');
    EXPECT_EQ(lines[0], separator);
    EXPECT_EQ(lines[1], "Usage: trelvis [Options] ZQC Directory(ies)...");
    EXPECT_EQ(lines[2], "Options:");
    EXPECT_EQ(lines[3], " Output control:");
    EXPECT_EQ(lines.back(), "  --verbose                             Enables logging of debug information");

    std::vector<std::string> sections;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == separator) {
            ASSERT_LT(i + 1, lines.size());
            sections.push_back(lines[i + 1]);
            continue;
        }
        // front() and back() need a character, so an empty line ends the test here.
        ASSERT_FALSE(line.empty()) << i;
        EXPECT_NE(line.back(), ' ') << i;
        // Below the headings every line is an option and its description, or the description
        // continued, with the descriptions in one column.
        if (i > 3 && line.front() == ' ' && line[1] == ' ') {
            // Index 40 must exist before it is read. Descriptions start there, with at least one
            // blank before them at index 39.
            ASSERT_GT(line.size(), 40u) << i;
            EXPECT_EQ(line[39], ' ') << i;
            EXPECT_NE(line[40], ' ') << i;
        }
    }
    EXPECT_EQ(sections, (std::vector<std::string>{" Filtering:", " Other options:", " Troubleshooting options:"}));
}

TEST(help_page, lists_the_public_options_only)
{
    const std::string page = help_page_text();
    for (const char* listed : {"  --print-results ", "  -o|--output <path>/--no-output ", "  --[no-]use-inlines ",
                               "  --[no-]all-images ", "  --[no-]all-jitdumps ", "  --bottom-up ", "  --no-backtrace ",
                               "  --no-spe ", "  --pid <pid|name-regex> ", "  --tid <tid|name-regex> ",
                               "  --between <[from]-[to]> ", "  --list-images ", "  --collect-images ",
                               "  -h|--help ", "  --metric-nesting-threshold <n> ", "  --clean ", "  --serialize ",
                               "  --all-columns ", "  --verbose "}) {
        // The newline ties the option to the start of a line, and the blank at its end keeps a
        // longer name with the same beginning from matching.
        EXPECT_NE(page.find(std::string("\n") + listed), std::string::npos) << listed;
    }
    for (const char* hidden : {"--no-clean", "--clean-report", "--no-serialize", "--upid", "--utid"}) {
        EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;
    }
}

}
}
