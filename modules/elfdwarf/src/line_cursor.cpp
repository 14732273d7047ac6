#include "line_cursor.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::elfdwarf::detail {

const std::vector<line_row_t>& line_cursor_t::no_rows() noexcept
{
    static const std::vector<line_row_t> empty;
    return empty;
}

std::optional<line_range_t> line_cursor_t::find(std::uint64_t base, std::uint64_t offset)
{
    const std::vector<line_row_t>& rows = this->rows();
    if (rows.empty()) {
        return std::nullopt;
    }
    const std::size_t n = position_;
    CORVANE_CHECK(n <= rows.size());
    const std::uint64_t p = base + offset;
    const line_row_t* answer = nullptr;
    if (position_ == rows.size()) {
        const line_row_t& last = rows.back();
        if (last.start <= p && p < last.end) {
            answer = &last;
        }
    }
    else {
        std::optional<std::size_t> last_passed;
        bool containing_seen = false;
        for (std::size_t i = position_; i < rows.size() && rows[i].start <= p; ++i) {
            if (p < rows[i].end) {
                answer = &rows[i];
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
