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
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (!column_filter(i)) {
            continue;
        }
        const auto& column = table.columns[i];
        // A header that fits takes exactly the field width; a longer one pushes the line on.
        const bool fits = column.group.size() + column.title.size() + 2 <= field_width;
        write_right_aligned(out, column.group, fits ? field_width - 2 - column.title.size() : field_width);
        write_unaligned(out << ": ", column.title) << separator;
    }
    out << std::endl;

    for (const analysis::profile::global_symbol_uid_t uid : table.row_uids) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (column_filter(i)) {
                write_right_aligned(out, cell_text(table.value_of(uid, i), ""), field_width) << separator;
            }
        }
        const analysis::report::sorted_functions_row_t labels = table.labels_of(uid);
        write_right_aligned(out, uid_text(static_cast<std::uint64_t>(labels.uid)), field_width) << separator;
        write_left_aligned(out, labels.image.empty() ? console_unknown_image : labels.image, field_width)
            << separator;
        std::string symbol(labels.symbol);
        if (symbol.empty()) {
            symbol = labels.image.empty() ? std::string("<Unknown code>")
                                          : std::string("<Unknown code in ").append(labels.image).append(">");
        }
        if (labels.inlined_from.empty()) {
            write_unaligned(out, symbol);
        }
        else {
            write_unaligned(write_left_aligned(out, symbol, symbol_width) << separator, labels.inlined_from);
        }
        out << std::endl;
    }
}

}
