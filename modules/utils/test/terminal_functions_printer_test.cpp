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
    table.value_of = [](global_symbol_uid_t uid, std::size_t column) -> cell_value_t {
        if (column == 1) {
            return {};
        }
        if (column == 2) {
            return cell_value_t(1.0 / 3.0 * static_cast<double>(uid));
        }
        return cell_value_t(std::int64_t{-7} * static_cast<std::int64_t>(uid));
    };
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
    terminal_functions_printer_t(out, [](std::size_t i) { return i != 3; }).print(table);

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

}
}
