/*
 * Tests two helpers on call-frame data with small tables of made-up values. compact_fdes() gets
 * unsorted, repeated and overlapping FDEs and has to sort and trim them in place; the results are
 * reduced to summaries for comparison. find_fde_row() is asked for the row in effect at rising
 * offsets within a function, with one span carried from step to step.
 */
#include "fde.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::elfdwarf::detail {
namespace {

// The rows are default-constructed: these cases look at how many rows survive, not at their
// content.
fde_t fde(std::uint64_t address, std::uint64_t size, std::uint32_t frame, std::size_t rows = 1)
{
    fde_t result;
    result.address = address;
    result.size = size;
    result.stack_frame_size = frame;
    result.rows.resize(rows);
    return result;
}

struct summary_t {
    std::uint64_t address;
    std::uint64_t size;
    std::uint32_t frame;
    std::size_t rows;
    friend bool operator==(const summary_t&, const summary_t&) = default;
};

TEST(compact_fdes, sorts_drops_duplicates_and_empties_fdes_starting_inside_earlier_ones)
{
    struct case_t {
        const char* name;
        std::vector<fde_t> fdes;
        std::vector<summary_t> expected;
    };
    // In the fourth case the second FDE is emptied, but its old end 0x18 + 0x40 = 0x58 still
    // covers the third at 0x40, which lies past the first one's end 0x30. In the last case 0x10
    // plus the huge size would wrap to 0x0f and leave 0x20 seemingly outside.
    const case_t cases[] = {
        {"sorted by address", {fde(0x40, 0x10, 8), fde(0x10, 0x10, 16)}, {{0x10, 0x10, 16, 1}, {0x40, 0x10, 8, 1}}},
        {"equal start, size and frame size are written once",
         {fde(0x10, 0x20, 8, 2), fde(0x10, 0x20, 8, 3)},
         {{0x10, 0x20, 8, 2}}},
        {"a different frame size is no duplicate but starts inside the first",
         {fde(0x10, 0x20, 8), fde(0x10, 0x20, 16)},
         {{0x10, 0x20, 8, 1}, {0x10, 0, 16, 0}}},
        {"inside an earlier one: size 0 and no rows, its old end still counts",
         {fde(0x10, 0x20, 8), fde(0x18, 0x40, 8), fde(0x40, 0x10, 8)},
         {{0x10, 0x20, 8, 1}, {0x18, 0, 8, 0}, {0x40, 0, 8, 0}}},
        {"a huge size does not wrap", {fde(0x10, ~std::uint64_t {0}, 8), fde(0x20, 4, 8)},
         {{0x10, ~std::uint64_t {0}, 8, 1}, {0x20, 0, 8, 0}}},
    };
    for (const case_t& c : cases) {
        // A copy, since compact_fdes() changes its argument and the cases are const.
        std::vector<fde_t> fdes = c.fdes;
        compact_fdes(fdes);
        std::vector<summary_t> got;
        for (const fde_t& f : fdes) {
            got.push_back({f.address, f.size, f.stack_frame_size, f.rows.size()});
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(find_fde_row, gives_the_row_in_effect_and_advances_through_the_rows)
{
    std::vector<fde_row_t> rows(3);
    rows[0].offset = 0;
    rows[1].offset = 4;
    rows[2].offset = 10;
    fde_row_span_t span {rows.data(), rows.size()};
    struct step_t {
        std::uint64_t offset;
        std::optional<std::uint64_t> row_offset;
    };
    // A row holds until the next one starts: 3 still gives row 0, 4 gives the next. Offset 16
    // equals the function's size and is already outside. The offsets must rise, as the span is
    // shared by the steps.
    const step_t steps[] = {{0, 0}, {3, 0}, {4, 4}, {9, 4}, {10, 10}, {15, 10}, {16, std::nullopt}};
    for (const step_t& s : steps) {
        const auto found = find_fde_row(s.offset, 16, span);
        ASSERT_EQ(found.has_value(), s.row_offset.has_value()) << s.offset;
        if (found) {
            EXPECT_EQ(found->offset, *s.row_offset) << s.offset;
        }
    }
    // This span starts with the row at offset 4, so nothing is in effect at offset 2.
    fde_row_span_t late {rows.data() + 1, 2};
    EXPECT_FALSE(find_fde_row(2, 16, late).has_value());
}

}
}
