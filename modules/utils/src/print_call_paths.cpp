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
    for (std::uint64_t i = 0; i < column_count; ++i) {
        if (!column_filter(i)) {
            continue;
        }
        const analysis::report::report_column_t& column = report.get_column(i);
        write_unaligned(write_right_aligned(out, column.group, field_width) << ": ", column.title) << " (Total)" << separator;
        write_unaligned(write_right_aligned(out, column.group, field_width) << ": ", column.title) << " (Self)" << separator;
    }
    out << std::endl;

    const std::uint64_t height = call_paths.height;
    for (const auto& [thread_uid, thread_node] : ordered_threads(call_paths)) {
        out << "Thread UID # " << thread_uid_text(thread_uid) << std::endl;
        analysis::report::for_each_call_path_row(*thread_node, metadata, [&](const analysis::report::call_path_row_t& row) {
            for (std::uint64_t i = 0; i < column_count; ++i) {
                if (!column_filter(i)) {
                    continue;
                }
                write_right_aligned(out, cell_text(report.get_value(i, column_totals, row.total), "0"), field_width)
                    << separator;
                write_right_aligned(out, cell_text(report.get_value(i, column_totals, row.self), "0"), field_width)
                    << separator;
            }
            write_right_aligned(out, uid_text(static_cast<std::uint64_t>(row.labels.uid)), field_width) << separator;
            for (std::uint64_t n = 0; n < 2 * (row.depth + 1); ++n) {
                out << ' ';
            }
            out << "> ";
            // The image column ends at the same place on every line of the table.
            const std::size_t image_width = row.depth < height ? 2 * (height + 10 - row.depth) : field_width;
            write_left_aligned(out, row.labels.image.empty() ? console_unknown_image : row.labels.image, image_width)
                << separator;
            if (!row.labels.symbol.empty()) {
                write_unaligned(out, row.labels.symbol);
            }
            else if (!row.labels.image.empty()) {
                write_unaligned(out << "<Unknown code in ", row.labels.image) << '>';
            }
            out << std::endl;
        });
    }
}

}
