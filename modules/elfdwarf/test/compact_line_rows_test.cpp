/*
 * Tests how compact_line_rows() turns single line-table rows into address ranges in place. Each
 * case builds its input with row() and the expected result with range(), and the two lists are
 * compared field by field through the row type's equality.
 */
#include "compact_line_rows.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

// The end of a last range that no later row closes.
constexpr std::uint64_t open_end = std::numeric_limits<std::uint64_t>::max();

// An input row before compaction: its end equals its start, as the end is not known until a later
// row is seen.
line_row_t row(std::uint64_t start, std::uint64_t file, std::uint32_t line, bool end_sequence = false)
{
    return line_row_t {start, start, file, line, end_sequence};
}

line_row_t range(std::uint64_t start, std::uint64_t end, std::uint64_t file, std::uint32_t line, bool end_sequence = false)
{
    return line_row_t {start, end, file, line, end_sequence};
}

TEST(compact_line_rows, merges_rows_into_ranges_by_the_compaction_rules)
{
    struct case_t {
        const char* name;
        std::vector<line_row_t> rows;
        std::vector<line_row_t> expected;
    };
    const case_t cases[] = {
        {"equal file and line merge; the last range stays open",
         {row(0x10, 1, 5), row(0x14, 1, 5), row(0x18, 1, 6)},
         {range(0x10, 0x18, 1, 5), range(0x18, open_end, 1, 6)}},
        {"a row with line 0 closes the range without starting one",
         {row(0x10, 1, 5), row(0x18, 1, 0), row(0x20, 1, 7)},
         {range(0x10, 0x18, 1, 5), range(0x20, open_end, 1, 7)}},
        {"an end of sequence closes the range and is replaced by the next valid row",
         {row(0x10, 1, 5), row(0x18, 1, 5, true), row(0x40, 2, 9), row(0x48, 2, 9, true)},
         {range(0x10, 0x18, 1, 5), range(0x40, 0x48, 2, 9), range(0x48, 0x48, 2, 9, true)}},
        {"rows are sorted by address first, equal addresses in their order",
         {row(0x20, 1, 7), row(0x10, 1, 5), row(0x10, 1, 6)},
         {range(0x10, 0x20, 1, 6), range(0x20, open_end, 1, 7)}},
        {"invalid rows before the first valid one are dropped",
         {row(0x08, 0, 3), row(0x10, 1, 5)},
         {range(0x10, open_end, 1, 5)}},
        {"nothing valid gives nothing", {row(0x08, 0, 3), row(0x10, 2, 0)}, {}},
    };
    for (const case_t& c : cases) {
        // Compaction rewrites the vector, so it works on a copy of the const case.
        std::vector<line_row_t> rows = c.rows;
        compact_line_rows(rows, [] { return false; });
        EXPECT_EQ(rows, c.expected) << c.name;
    }
}

}
}
