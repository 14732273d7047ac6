/*
 * Prints the call paths of each thread as a text table. One heading line names the shown columns,
 * then every thread gets a line of its own followed by its rows, indented by depth. Headings and
 * cells come from the same column filter and the same total-then-self order, which is what keeps
 * them lined up. A single line buffer serves all rows and is never cleared here, so the code
 * relies on write_table_line to leave it empty.
 */
#include "utils/print_call_paths.hpp"

#include "analysis/report/call_stack_to_rows.hpp"
#include "utils/ordered_threads.hpp"

#include "aligned_text.hpp"
#include "cell_text.hpp"
#include "report_labels.hpp"

#include <cstdint>
#include <string>

namespace corvane::trelvis {

namespace {

constexpr std::size_t field_width = 20;
constexpr std::string_view separator = " | ";

}

void print_call_paths(std::ostream& out,
                      const analysis::report::call_paths_t& call_paths,
                      const analysis::report::raw_profile_metadata_t& metadata,
                      const analysis::report::samples_report_base_t& report,
                      std::span<const counter_value_t> column_totals,
                      const column_filter_t& column_filter)
{
    const std::uint64_t column_count = report.get_column_count();
    std::string line;
    for (std::uint64_t i = 0; i < column_count; ++i) {
        if (!column_filter(i)) {
            continue;
        }
        const analysis::report::report_column_t& column = report.get_column(i);
        // This order must match the {row.total, row.self} order below, or values would stand under
        // the wrong heading.
        for (const std::string_view kind : {" (Total)", " (Self)"}) {
            append_right_aligned(line, column.group, field_width);
            line.append(": ");
            append_unaligned(line, column.title);
            line.append(kind).append(separator);
        }
    }
    write_table_line(out, line);

    const std::uint64_t height = call_paths.height;
    std::string cell;
    for (const auto& [thread_uid, thread_node] : ordered_threads(call_paths)) {
        line.append("Thread UID # ").append(thread_uid_text(thread_uid));
        write_table_line(out, line);
        analysis::report::for_each_call_path_row(*thread_node, metadata, [&](const analysis::report::call_path_row_t& row) {
            for (std::uint64_t i = 0; i < column_count; ++i) {
                if (!column_filter(i)) {
                    continue;
                }
                for (const std::span<const counter_value_t> values : {row.total, row.self}) {
                    cell.clear();
                    append_cell_text(cell, report.get_value(i, column_totals, values), "0");
                    append_right_aligned(line, cell, field_width);
                    line.append(separator);
                }
            }
            append_right_aligned(line, uid_text(static_cast<std::uint64_t>(row.labels.uid)), field_width);
            line.append(separator);
            // Indent and image width add up to a constant: with height 3, depth 0 gives 2 + 2 + 26
            // = 30 characters and depth 2 gives 6 + 2 + 22 = 30. From depth 3 on the width stays
            // at 20, which also keeps the unsigned subtraction from wrapping on deeper rows.
            line.append(2 * (row.depth + 1), ' ').append("> ");
            // The image column ends at the same place on every line of the table.
            const std::size_t image_width = row.depth < height ? 2 * (height + 10 - row.depth) : field_width;
            append_left_aligned(line, row.labels.image.empty() ? console_unknown_image : row.labels.image, image_width);
            line.append(separator);
            // Without a symbol the image name stands in; when neither is known the last cell stays
            // empty.
            if (!row.labels.symbol.empty()) {
                append_unaligned(line, row.labels.symbol);
            }
            else if (!row.labels.image.empty()) {
                line.append("<Unknown code in ");
                append_unaligned(line, row.labels.image);
                line.push_back('>');
            }
            write_table_line(out, line);
        });
    }
}

}
