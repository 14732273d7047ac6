/*
 * Finds the row covering an offset by scanning forward, and trims the caller's span to start
 * there, so lookups in one function must not go back to smaller offsets.
 */
#include "fde.hpp"

namespace corvane::elfdwarf::detail {

std::optional<fde_row_t> find_fde_row(std::uint64_t offset, std::uint64_t fde_size, fde_row_span_t& rows)
{
    if (rows.count == 0 || offset >= fde_size) {
        return std::nullopt;
    }
    if (rows.first[0].offset > offset) {
        return std::nullopt;
    }
    std::size_t answer = 0;
    for (std::size_t i = 0; i < rows.count; ++i) {
        if (rows.first[i].offset == offset) {
            answer = i;
            break;
        }
        if (rows.first[i].offset > offset) {
            // Row 0 starts at or before offset, so i is at least 1 here.
            answer = i - 1;
            break;
        }
        answer = i;
    }
    rows.first += answer;
    rows.count -= answer;
    return rows.first[0];
}

}
