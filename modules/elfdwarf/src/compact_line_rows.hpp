#pragma once

#include "line_row.hpp"

#include <functional>
#include <vector>

namespace corvane::elfdwarf::detail {

/// Sorts the rows by start address (stable) and merges them into address ranges:
/// neighbours with one file and line become one range, a row without file or line closes the
/// range before it, an end of sequence closes the range and is replaced by the next valid row,
/// an open last range reaches to the end of the address space. Throws cancel_exception_t when
/// is_cancelled turns true.
void compact_line_rows(std::vector<line_row_t>& rows, const std::function<bool()>& is_cancelled);

/// The compaction of compact_line_rows over rows already in that sorted order, given one after
/// another, into a new list.
class line_row_compaction_t {
public:
    void add(const line_row_t& row);

    /// The ranges; an open last one reaches to the end of the address space.
    std::vector<line_row_t> finish();

private:
    std::vector<line_row_t> rows_;
    bool open_ = false;
};

// Inline: it runs once per line-table row.
inline void line_row_compaction_t::add(const line_row_t& row)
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

}
