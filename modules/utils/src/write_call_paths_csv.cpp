#include "utils/write_call_paths_csv.hpp"

#include "analysis/report/call_stack_to_rows.hpp"
#include "utils/csv_cell_writers.hpp"
#include "utils/ordered_threads.hpp"

#include "cell_text.hpp"
#include "report_labels.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::trelvis {

namespace {

/// Lines are gathered in a buffer of about this size and handed to the stream in one write:
/// the file holds a line per call-path node, often millions.
constexpr std::size_t flush_size = std::size_t{1} << 16;

void flush(std::ostream& out, std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

}

void write_call_paths_csv(std::ostream& out,
                          const analysis::report::call_paths_t* call_paths,
                          const analysis::report::raw_profile_metadata_t& metadata,
                          const analysis::report::samples_report_base_t& report,
                          std::span<const counter_value_t> column_totals,
                          const column_filter_t& column_filter)
{
    const std::uint64_t column_count = report.get_column_count();
    std::vector<std::uint64_t> shown;
    for (std::uint64_t i = 0; i < column_count; ++i) {
        if (column_filter(i)) {
            const analysis::report::report_column_t& column = report.get_column(i);
            write_csv_column_header(out, column, " (Total)") << ',';
            write_csv_column_header(out, column, " (Self)") << ',';
            shown.push_back(i);
        }
    }
    out << "\"uid\",\"callpath\"\n";
    if (call_paths == nullptr) {
        return;
    }

    std::string text;
    text.reserve(flush_size + 4096);
    for (const auto& [thread_uid, thread_node] : ordered_threads(*call_paths)) {
        text.append("Thread UID: ").append(thread_uid_text(thread_uid)) += '\n';
        analysis::report::for_each_call_path_row(
            *thread_node, metadata, [&](const analysis::report::call_path_row_t& row) {
                for (const std::uint64_t i : shown) {
                    append_cell_text(text, report.get_value(i, column_totals, row.total), "0");
                    text += ',';
                    append_cell_text(text, report.get_value(i, column_totals, row.self), "0");
                    text += ',';
                }
                text.append(uid_text(static_cast<std::uint64_t>(row.labels.uid))) += ',';
                text.append(row.depth + 1, ',');
                append_csv_location(text, row.labels);
                text += '\n';
                if (text.size() >= flush_size) {
                    flush(out, text);
                }
            });
    }
    flush(out, text);
}

}
