#include "compact_line_rows.hpp"

#include "elfdwarf/cancel_exception.hpp"

#include <algorithm>
#include <limits>

namespace corvane::elfdwarf::detail {

void compact_line_rows(std::vector<line_row_t>& rows, const std::function<bool()>& is_cancelled)
{
    std::stable_sort(rows.begin(), rows.end(), [](const line_row_t& a, const line_row_t& b) {
        return a.start < b.start;
    });
    std::size_t out = 0;
    bool open = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (is_cancelled()) {
            throw_cancelled();
        }
        const line_row_t row = rows[i];
        const bool valid = row.source_file_uid != 0 && row.line_no != 0;
        if (out == 0) {
            if (valid) {
                rows[out++] = row;
                open = !row.end_sequence;
            }
            continue;
        }
        line_row_t& last = rows[out - 1];
        if (open) {
            last.end = row.start;
            if (!valid) {
                open = false;
                continue;
            }
            if (!row.end_sequence && row.source_file_uid == last.source_file_uid && row.line_no == last.line_no) {
                continue;
            }
            if (last.start == row.start) {
                last = row;
            }
            else {
                rows[out++] = row;
            }
            open = !row.end_sequence;
            continue;
        }
        if (!valid) {
            continue;
        }
        if (last.start == last.end) {
            last = row;
        }
        else {
            rows[out++] = row;
        }
        open = !row.end_sequence;
    }
    if (open) {
        rows[out - 1].end = std::numeric_limits<std::uint64_t>::max();
    }
    rows.resize(out);
}

}
