#include "line_cursor.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::elfdwarf::detail {

std::optional<line_range_t> line_cursor_t::find(std::uint64_t base, std::uint64_t offset)
{
    if (rows_.empty()) {
        return std::nullopt;
    }
    const std::size_t n = position_;
    CORVANE_CHECK(n <= rows_.size());
    const std::uint64_t p = base + offset;
    const line_row_t* answer = nullptr;
    if (position_ == rows_.size()) {
        const line_row_t& last = rows_.back();
        if (last.start <= p && p < last.end) {
            answer = &last;
        }
    }
    else {
        std::optional<std::size_t> last_passed;
        bool containing_seen = false;
        for (std::size_t i = position_; i < rows_.size() && rows_[i].start <= p; ++i) {
            if (p < rows_[i].end) {
                answer = &rows_[i];
                containing_seen = true;
            }
            else if (!containing_seen) {
                last_passed = i;
            }
        }
        // Passed rows end at or before p, so they cannot contain any later (larger) address either:
        // moving past them also when nothing was found keeps lookups in gaps from rescanning.
        if (last_passed) {
            position_ = *last_passed;
        }
    }
    if (answer == nullptr) {
        return std::nullopt;
    }
    return line_range_t {answer->start > base ? answer->start - base : 0, answer->end - base, answer->source_file_uid,
                         answer->line_no};
}

}
