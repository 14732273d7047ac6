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
    line_row_compaction_t compaction;
    for (const line_row_t& row : rows) {
        if (is_cancelled()) {
            throw_cancelled();
        }
        compaction.add(row);
    }
    rows = compaction.finish();
}

void line_row_compaction_t::add(const line_row_t& row)
{
    const bool valid = row.source_file_uid != 0 && row.line_no != 0;
    if (rows_.empty()) {
        if (valid) {
            rows_.push_back(row);
            open_ = !row.end_sequence;
        }
        return;
    }
    line_row_t& last = rows_.back();
    if (open_) {
        last.end = row.start;
        if (!valid) {
            open_ = false;
            return;
        }
        if (!row.end_sequence && row.source_file_uid == last.source_file_uid && row.line_no == last.line_no) {
            return;
        }
        if (last.start == row.start) {
            last = row;
        }
        else {
            rows_.push_back(row);
        }
        open_ = !row.end_sequence;
        return;
    }
    if (!valid) {
        return;
    }
    if (last.start == last.end) {
        last = row;
    }
    else {
        rows_.push_back(row);
    }
    open_ = !row.end_sequence;
}

std::vector<line_row_t> line_row_compaction_t::finish()
{
    if (open_) {
        rows_.back().end = std::numeric_limits<std::uint64_t>::max();
        open_ = false;
    }
    rows_.shrink_to_fit();
    return std::move(rows_);
}

}
