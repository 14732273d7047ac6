/*
 * Writes a functions table as CSV: one header line, then one line per uid in the order of
 * table.row_uids. The filter picks value columns by index, and the label columns follow whatever
 * it picks.
 */
#include "utils/csv_functions_printer.hpp"

#include "utils/csv_cell_writers.hpp"

#include "cell_text.hpp"
#include "report_labels.hpp"

#include <utility>

namespace corvane::trelvis {

csv_functions_printer_t::csv_functions_printer_t(std::ostream& out, column_filter_t column_filter)
    : out(out), column_filter(std::move(column_filter))
{
}

void csv_functions_printer_t::print(const sorted_functions_table_t& table)
{
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (column_filter(i)) {
            write_csv_column_header(out, table.columns[i], "") << ',';
        }
    }
    out << "\"uid\",\"image\",\"symbol\",\"inlined from\"\n";

    for (const analysis::profile::global_symbol_uid_t uid : table.row_uids) {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            // The same filter as for the header must decide here, or the cells no longer line up
            // with their headings.
            if (column_filter(i)) {
                out << cell_text(table.value_of(uid, i), "") << ',';
            }
        }
        const analysis::report::sorted_functions_row_t labels = table.labels_of(uid);
        out << uid_text(static_cast<std::uint64_t>(labels.uid)) << ',';
        write_csv_location(out, labels) << '\n';
    }
}

}
