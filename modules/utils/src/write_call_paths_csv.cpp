#include "utils/write_call_paths_csv.hpp"

#include "utils/csv_cell_writers.hpp"
#include "utils/ordered_thread_rows.hpp"

#include "cell_text.hpp"
#include "report_labels.hpp"

#include <cstdint>

namespace corvane::trelvis {

void write_call_paths_csv(std::ostream& out,
                          const analysis::report::call_paths_t* call_paths,
                          const analysis::report::raw_profile_metadata_t& metadata,
                          const analysis::report::samples_report_base_t& report,
                          std::span<const counter_value_t> column_totals,
                          const column_filter_t& column_filter)
{
    const std::uint64_t column_count = report.get_column_count();
    for (std::uint64_t i = 0; i < column_count; ++i) {
        if (column_filter(i)) {
            const analysis::report::report_column_t& column = report.get_column(i);
            write_csv_column_header(out, column, " (Total)") << ',';
            write_csv_column_header(out, column, " (Self)") << ',';
        }
    }
    out << "\"uid\",\"callpath\"\n";
    if (call_paths == nullptr) {
        return;
    }

    for (const analysis::report::thread_call_paths_t& thread : ordered_thread_rows(*call_paths, metadata)) {
        out << "Thread UID: " << thread_uid_text(thread.thread_uid) << '\n';
        for (const analysis::report::call_path_row_t& row : thread.rows) {
            for (std::uint64_t i = 0; i < column_count; ++i) {
                if (column_filter(i)) {
                    out << cell_text(report.get_value(i, column_totals, row.total), "0") << ',';
                    out << cell_text(report.get_value(i, column_totals, row.self), "0") << ',';
                }
            }
            out << uid_text(static_cast<std::uint64_t>(row.labels.uid)) << ',';
            for (std::uint64_t n = 0; n < row.depth + 1; ++n) {
                out << ',';
            }
            write_csv_location(out, row) << '\n';
        }
    }
}

}
