/*
 * Checks how a report over the raw SPE counters turns a row of values into cells, and how counts
 * are added to rows and totals. The helpers build a report with default contents, zero-filled rows
 * and a text form of a cell, so that one table can compare cells of different types. A report
 * without contents is tested apart, as most of its accessors assert. The adding tests need no
 * report object: one calls a static function on plain vectors, the other sends counts through
 * adders that share one accumulator.
 */
#include "analysis/report/spe_report.hpp"

#include "analysis/report/counter_accumulator.hpp"
#include "analysis/report/spe_columns.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using values_t = std::vector<counter_value_t>;

spe_report_t report_with_contents()
{
    return spe_report_t(std::make_unique<spe_report_t::valid_report_contents_t>());
}

/// A row of the raw SPE counters with the given values at keys 0, 1, 2, ...
values_t row_of(std::initializer_list<counter_value_t> leading)
{
    // The width comes from the raw counter columns, so a case gives just the values it needs and
    // still has a full row. The list must not be longer than that, as the copy does not check.
    values_t row(spe_counter_columns().size(), 0);
    std::copy(leading.begin(), leading.end(), row.begin());
    return row;
}

std::string text_of(const cell_value_t& cell)
{
    // The type is part of the text, so an integer 5 and a double 5 compare unequal. std::to_string
    // prints six decimals, which makes 10 / 3 read "3.333333".
    switch (cell.type()) {
    case cell_value_t::type_t::integer:
        return "integer " + std::to_string(cell.integer());
    case cell_value_t::type_t::floating_point:
        return "double " + std::to_string(cell.floating_point());
    default:
        return "empty";
    }
}

/// The column index of a derived column by its title.
std::uint64_t column_titled(const spe_report_t& report, const std::string& title)
{
    for (std::uint64_t i = 0; i < report.get_column_count(); ++i) {
        if (report.get_column(i).title == title) {
            return i;
        }
    }
    // ADD_FAILURE fails the test without leaving it, so after a missing title the caller goes on
    // with column 0.
    ADD_FAILURE() << "no column " << title;
    return 0;
}

TEST(spe_report, cells_of_the_raw_and_derived_columns)
{
    const spe_report_t report = report_with_contents();
    const std::uint64_t samples_per_second = column_titled(report, "Avg. Samples Sec");
    const std::uint64_t issue_latency = column_titled(report, "Avg. Latency (Issue)");
    struct case_t {
        std::string name;
        std::uint64_t column;
        values_t row;
        std::string cell;
    };
    // Samples per second is value 1 times 10^9 over value 0: 10 * 10^9 / (2 * 10^9) is 5, an
    // integer because nothing remains. Issue latency is value 5 over value 2 less value 3: 400 /
    // (10 - 2) is 50. A divisor that is 0, or negative when read as signed, gives an empty cell,
    // and so does a row shorter than the raw counters, even if it holds both operands.
    const std::vector<case_t> cases{
        {"a raw counter", 2, row_of({0, 0, 17}), "integer 17"},
        {"a raw counter of 0", 3, row_of({0, 0, 17}), "integer 0"},
        {"a raw counter beyond 2^63 reads as signed", 4, row_of({0, 0, 0, 0, ~counter_value_t{0}}), "integer -1"},
        {"10 samples in 2 s", samples_per_second, row_of({2'000'000'000, 10}), "integer 5"},
        {"10 samples in 3 s", samples_per_second, row_of({3'000'000'000, 10}), "double 3.333333"},
        {"no time between samples", samples_per_second, row_of({0, 10}), "empty"},
        {"a negative time between samples", samples_per_second, row_of({~counter_value_t{0}, 10}), "empty"},
        // The product wraps in 64 bits: 2^63 samples times 10^9 is 0.
        {"a product that wraps", samples_per_second, row_of({7, counter_value_t{1} << 63}), "integer 0"},
        {"issue latency over the samples that did not overflow", issue_latency, row_of({0, 0, 10, 2, 0, 400}),
         "integer 50"},
        {"inexact issue latency", issue_latency, row_of({0, 0, 4, 1, 0, 10}), "double 3.333333"},
        {"every sample overflowed", issue_latency, row_of({0, 0, 10, 10, 0, 400}), "empty"},
        {"more overflowed than samples", issue_latency, row_of({0, 0, 1, 2, 0, 400}), "empty"},
        {"an empty row", samples_per_second, {}, "empty"},
        {"an empty row in a raw column", 0, {}, "empty"},
        {"a row without every raw counter", samples_per_second, {2'000'000'000, 10}, "empty"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The same row is given for both row arguments, so these cases do not tell which of the
        // two a column reads.
        EXPECT_EQ(text_of(report.get_value(c.column, c.row, c.row)), c.cell);
    }
}

TEST(spe_report, an_empty_report_has_no_columns_and_answers_nothing_else)
{
    const spe_report_t report;
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(report.get_column_count(), 0u);
    // A full row, so that the assertion below can come from the absent contents alone and not from
    // the row's width.
    const values_t row = row_of({1});
    test::expect_assertion([&] { report.get_column(0); }, "!!contents");
    test::expect_assertion([&] { report.get_value(0, row, row); }, "!!contents");
    test::expect_assertion([&] { report.get_profile_metadata(); }, "!!contents");
}

// The totals start at nonzero values to show that they are added to, not overwritten: column 2
// gets 7 and 3, which makes 10 in the row and 1 + 10 = 11 in the totals.
TEST(spe_report, add_to_row_adds_to_the_row_and_the_totals_within_the_row)
{
    values_t totals{5, 0, 1};
    values_t row{0, 0, 0};
    spe_report_t::add_to_row(2, totals, row, 7);
    spe_report_t::add_to_row(0, totals, row, 1);
    spe_report_t::add_to_row(2, totals, row, 3);
    EXPECT_EQ(row, (values_t{1, 0, 10}));
    EXPECT_EQ(totals, (values_t{6, 0, 11}));
    // Index 3 is one past the end. The totals are compared again afterwards because the check has
    // to come before either addition.
    test::expect_assertion([&] { spe_report_t::add_to_row(3, totals, row, 1); }, "to_underlying_type(uid) < row.size()");
    EXPECT_EQ(totals, (values_t{6, 0, 11}));
}

// Both adders with key 7 count into the same row, so its column 2 ends at 2, while the sub-row 9/3
// gets 1, from the inlined adder alone. Sub-rows are grouped by the first part of the inlined key:
// 9/3 and 9/1 share one entry although their rows, 7 and 8, differ.
TEST(spe_report, a_record_row_adder_adds_to_its_row_and_to_the_row_of_its_inlined_code)
{
    counter_accumulator_t accumulator(4);
    const spe_report_t::spe_record_row_adder_t plain{accumulator, 7, std::nullopt};
    const spe_report_t::spe_record_row_adder_t inlined{accumulator, 7, spe_report_t::spe_record_row_adder_t::inlined_code_key_t{9, 3}};
    plain(2, 1);
    inlined(2, 1);
    inlined(0, 0xffff'ffff);
    const spe_report_t::spe_record_row_adder_t other_line{accumulator, 8, spe_report_t::spe_record_row_adder_t::inlined_code_key_t{9, 1}};
    other_line(3, 4);

    EXPECT_EQ(accumulator.rows().size(), 2u);
    EXPECT_EQ(accumulator.rows().at(7), (counter_accumulator_t::row_t{0xffff'ffff, 0, 2, 0}));
    EXPECT_EQ(accumulator.rows().at(8), (counter_accumulator_t::row_t{0, 0, 0, 4}));
    ASSERT_EQ(accumulator.sub_rows().size(), 1u);
    const auto& lines = accumulator.sub_rows().at(9);
    ASSERT_EQ(lines.size(), 2u);
    // Sub-rows are ordered by their sub-key.
    EXPECT_EQ(lines.begin()->first, 1u);
    EXPECT_EQ(lines.at(1), (counter_accumulator_t::row_t{0, 0, 0, 4}));
    EXPECT_EQ(lines.at(3), (counter_accumulator_t::row_t{0xffff'ffff, 0, 1, 0}));
    EXPECT_EQ(accumulator.zero_row(), (counter_accumulator_t::row_t{0, 0, 0, 0}));
    test::expect_assertion([&] { plain(4, 1); }, "index < row.size()");
}

}
}
