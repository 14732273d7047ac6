/*
 * Pins the exact text the printer writes for a table of functions. Each test fills a table with
 * row ids, columns and two callbacks, one giving cell values and one giving labels, prints it into
 * a string stream and compares the lines from lines_of with the expected ones. The first test
 * covers widths, blank cells and placeholders for unknown names; the second covers names holding
 * control, bidirectional or invalid bytes.
 */
#include "utils/terminal_functions_printer.hpp"

#include "text_lines.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::profile::global_symbol_uid_t;
using analysis::report::cell_value_t;
using analysis::report::report_column_t;
using analysis::report::sorted_functions_row_t;

TEST(terminal_functions_printer, lays_out_headers_cells_and_labels)
{
    const std::vector<report_column_t> columns = {
        {"Seven77", "abc", true},
        {"", "Twelve chars", true},
        {"Ten chars!", "Fifteen chars!!", true},
        {"Left", "out", true},
    };
    const std::vector<global_symbol_uid_t> rows = {global_symbol_uid_t(3), global_symbol_uid_t(4),
                                                   global_symbol_uid_t(5)};
    sorted_functions_table_t table;
    table.row_uids = rows;
    table.columns = columns;
    // Column 1 returns an empty value and prints as a blank cell of the same width. Row 4 shows
    // the number formats: 1.0 / 3.0 * 4 prints as 1.33333 and -7 * 4 as -28, both right-aligned to
    // 20 characters.
    table.value_of = [](global_symbol_uid_t uid, std::size_t column) -> cell_value_t {
        if (column == 1) {
            return {};
        }
        if (column == 2) {
            return cell_value_t(1.0 / 3.0 * static_cast<double>(uid));
        }
        return cell_value_t(std::int64_t{-7} * static_cast<std::int64_t>(uid));
    };
    // Row 3 has both names, row 4 lacks the function name and row 5 lacks both, so the two forms
    // of the unknown code placeholder appear, with and without an image.
    table.labels_of = [](global_symbol_uid_t uid) -> sorted_functions_row_t {
        switch (static_cast<std::uint64_t>(uid)) {
            case 3:
                return {uid, "libc.so.6", "memcpy", ""};
            case 4:
                return {uid, "an_image_name_longer_than_twenty", "", "inlined_thing"};
            default:
                return {uid, "", "", ""};
        }
    };

    std::ostringstream out;
    // The predicate takes a column index. Refusing index 3 drops "Left: out" from the header and
    // its values from the rows.
    terminal_functions_printer_t(out, [](std::size_t i) { return i != 3; }).print(table);

    // The function name is padded to 100 only where an inlined name follows it, as in row 4. The
    // placeholder there has 17 + 32 + 1 = 50 characters, so 50 spaces follow.
    const std::string pad100 = std::string(100 - std::string("<Unknown code in an_image_name_longer_than_twenty>").size(), ' ');
    const std::vector<std::string> expected = {
        "        Seven77: abc |       : Twelve chars |           Ten chars!: Fifteen chars!! | ",
        "                 -21 |                      |                    1 |                    3 | libc.so.6            "
        "| memcpy",
        "                 -28 |                      |              1.33333 |                    4 | "
        "an_image_name_longer_than_twenty | <Unknown code in an_image_name_longer_than_twenty>"
            + pad100 + " | inlined_thing",
        "                 -35 |                      |              1.66667 |                    5 | <Unknown Image>      "
        "| <Unknown code>",
    };
    EXPECT_EQ(test::lines_of(out.str()), expected);
}

TEST(terminal_functions_printer, names_from_the_target_are_shown_escaped_and_padded_as_shown)
{
    struct case_t {
        const char* name;
        std::string raw;
        std::string shown;
    };
    // Two literals are split before "b" because it is a hex digit and would otherwise become part
    // of the escape in front of it.
    const case_t cases[] = {
        {"escape sequence", "a\x1b[2J", "a\\x1b[2J"},
        {"line feed and carriage return", "a\nb\rc", "a\\x0ab\\x0dc"},
        {"delete", "a\x7f", "a\\x7f"},
        {"right-to-left override", "a\xe2\x80\xae" "b", "a\\u{202e}b"},
        {"isolate", "a\xe2\x81\xa6" "b", "a\\u{2066}b"},
        {"invalid UTF-8", "a\xff\xc0", "a\\xff\\xc0"},
        {"well-formed UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    const std::vector<global_symbol_uid_t> rows = {global_symbol_uid_t(7)};
    const std::vector<report_column_t> columns = {{"", "Samples", true}};
    for (const case_t& c : cases) {
        sorted_functions_table_t table;
        table.row_uids = rows;
        table.columns = columns;
        table.value_of = [](global_symbol_uid_t, std::size_t) { return cell_value_t(std::int64_t{1}); };
        table.labels_of = [&c](global_symbol_uid_t uid) -> sorted_functions_row_t {
            return {uid, c.raw, c.raw, c.raw};
        };
        std::ostringstream out;
        terminal_functions_printer_t(out, [](std::size_t) { return true; }).print(table);

        // Padding is measured on the escaped text, in bytes: "a\x1b[2J" is 5 bytes raw but 8 as
        // shown, so 12 spaces fill the column of 20.
        const auto padded = [](const std::string& text, std::size_t width) {
            return text + std::string(text.size() < width ? width - text.size() : 0, ' ');
        };
        const std::vector<std::string> expected = {
            "           : Samples | ",
            "                   1 |                    7 | " + padded(c.shown, 20) + " | " + padded(c.shown, 100) + " | "
                + c.shown,
        };
        EXPECT_EQ(test::lines_of(out.str()), expected) << c.name;
    }
}

}
}
