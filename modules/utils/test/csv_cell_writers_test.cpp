/*
 * Checks the exact characters the CSV writers produce for quoted text, column headers and code
 * locations. Empty input differs between them: quoted text writes nothing, a header still writes a
 * pair of quotes, and a missing image or function name becomes a placeholder.
 */
#include "utils/csv_cell_writers.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::report_column_t;
using analysis::report::sorted_functions_row_t;

TEST(csv_cell_writers, quoted_text_doubles_its_quotes)
{
    struct case_t {
        std::string text;
        std::string written;
    };
    // Each inner quote doubles, so the two in operator"" become four; commas and line feeds pass
    // unchanged inside the outer quotes.
    const std::vector<case_t> cases = {
        {"", ""},
        {"main", "\"main\""},
        {"std::pair<int, int>", "\"std::pair<int, int>\""},
        {"operator\"\" _km", "\"operator\"\"\"\" _km\""},
        {"\"", "\"\"\"\""},
        {"a\nb", "\"a\nb\""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        write_csv_quoted(out, c.text);
        EXPECT_EQ(out.str(), c.written) << c.text;
    }
}

TEST(csv_cell_writers, column_header_joins_group_and_title)
{
    struct case_t {
        report_column_t column;
        std::string suffix;
        std::string written;
    };
    // The ": " appears only when there is a group, and the suffix goes inside the closing quote.
    const std::vector<case_t> cases = {
        {{"Counters", "Cycles", true}, "", "\"Counters: Cycles\""},
        {{"", "Samples", true}, " (Total)", "\"Samples (Total)\""},
        {{"Say \"hi\"", "x", true}, " (Self)", "\"Say \"\"hi\"\": x (Self)\""},
        {{"", "", true}, "", "\"\""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        write_csv_column_header(out, c.column, c.suffix);
        EXPECT_EQ(out.str(), c.written) << c.written;
    }
}

TEST(csv_cell_writers, location_names_unknown_images_and_code)
{
    struct case_t {
        sorted_functions_row_t labels;
        std::string written;
    };
    // An empty last label leaves its field blank after the comma. The placeholder for unknown code
    // includes the image name, its quotes doubled too, unless the image is unknown as well.
    const std::vector<case_t> cases = {
        {{{}, "libm.so", "sin", "reduce"}, "\"libm.so\",\"sin\",\"reduce\""},
        {{{}, "libm.so", "sin", ""}, "\"libm.so\",\"sin\","},
        {{{}, "lib\"q\".so", "", ""}, "\"lib\"\"q\"\".so\",\"<Unknown code in lib\"\"q\"\".so>\","},
        {{{}, "", "", ""}, "\"<Unknown image>\",\"<Unknown code>\","},
        {{{}, "", "f", ""}, "\"<Unknown image>\",\"f\","},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        write_csv_location(out, c.labels);
        EXPECT_EQ(out.str(), c.written) << c.written;
        // The appending form must give the same cells after the existing "1,".
        std::string line = "1,";
        append_csv_location(line, c.labels);
        EXPECT_EQ(line, "1," + c.written);
    }
}

}
}
