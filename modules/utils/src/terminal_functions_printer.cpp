/*
 * Prints a sorted functions table as aligned text on a stream: a header line, then one line per
 * row uid. The same filter test on the column index guards header and cells, so values stay under
 * their titles. The uid, image and symbol fields come after the value columns and have no title.
 * Both loops reuse one line string without clearing it, so they count on write_table_line to leave
 * it empty.
 */
#include "utils/terminal_functions_printer.hpp"

#include "aligned_text.hpp"
#include "cell_text.hpp"
#include "report_labels.hpp"

#include <string>
#include <utility>

namespace corvane::trelvis {

namespace {

constexpr std::size_t field_width = 20;
constexpr std::size_t symbol_width = 100;
constexpr std::string_view separator = " | ";

}

terminal_functions_printer_t::terminal_functions_printer_t(std::ostream& out, column_filter_t column_filter)
    : out(out), column_filter(std::move(column_filter))
{
}

void terminal_functions_printer_t::print(const sorted_functions_table_t& table)
{
    std::string line;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (!column_filter(i)) {
            continue;
        }
        const auto& column = table.columns[i];
        // A header that fits takes exactly the field width; a longer one pushes the line on.
        const bool fits = column.group.size() + column.title.size() + 2 <= field_width;
        // Group of 8 and title of 6: 16 characters with ": ", so the group is padded to 12 and the
        // whole takes 20. The fits test also keeps this unsigned subtraction from wrapping.
        append_right_aligned(line, column.group, fits ? field_width - 2 - column.title.size() : field_width);
        line.append(": ");
        append_unaligned(line, column.title);
        line.append(separator);
    }
    write_table_line(out, line);

    std::string cell;
    for (const analysis::profile::global_symbol_uid_t uid : table.row_uids) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (column_filter(i)) {
                cell.clear();
                append_cell_text(cell, table.value_of(uid, i), "");
                append_right_aligned(line, cell, field_width);
                line.append(separator);
            }
        }
        const analysis::report::sorted_functions_row_t labels = table.labels_of(uid);
        append_right_aligned(line, uid_text(static_cast<std::uint64_t>(labels.uid)), field_width);
        line.append(separator);
        append_left_aligned(line, labels.image.empty() ? console_unknown_image : labels.image, field_width);
        line.append(separator);
        std::string symbol(labels.symbol);
        // An empty symbol gets a placeholder, naming the image when there is one, so the column is
        // not blank.
        if (symbol.empty()) {
            symbol = labels.image.empty() ? std::string("<Unknown code>")
                                          : std::string("<Unknown code in ").append(labels.image).append(">");
        }
        if (labels.inlined_from.empty()) {
            append_unaligned(line, symbol);
        }
        else {
            append_left_aligned(line, symbol, symbol_width);
            line.append(separator);
            append_unaligned(line, labels.inlined_from);
        }
        write_table_line(out, line);
    }
}

}
