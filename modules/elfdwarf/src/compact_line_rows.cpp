/*
 * Turns line rows into address ranges by sorting them and feeding them one by one to
 * line_row_compaction_t.
 */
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

std::vector<line_row_t> line_row_compaction_t::finish()
{
    // The last range has no following row to set its end.
    if (open_) {
        rows_.back().end = std::numeric_limits<std::uint64_t>::max();
        open_ = false;
    }
    rows_.shrink_to_fit();
    // rows_ is a member, so without std::move the list would be copied.
    return std::move(rows_);
}

}
