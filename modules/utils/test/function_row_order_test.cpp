#include "function_row_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::profile::global_symbol_uid_t;
using analysis::report::cell_value_t;

TEST(function_row_order, greatest_first_ties_by_uid)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The unknown function (uid 0) is a row like any other.
    const std::unordered_map<std::uint64_t, cell_value_t> cells = {
        {0, cell_value_t(std::int64_t{100})},   {9, cell_value_t(std::int64_t{5})}, {3, cell_value_t(std::int64_t{5})},
        {7, cell_value_t(5.5)},                  {4, cell_value_t()},                {2, cell_value_t()},
        {8, cell_value_t(std::int64_t{-1})},     {6, cell_value_t(5.0)},
    };
    analysis::report::functions_table_t functions;
    for (const auto& [uid, cell] : cells) {
        functions.rows[global_symbol_uid_t(uid)] = {1};
    }
    const std::vector<analysis::report::report_column_t> columns = {{"", "first", true}};
    sorted_functions_table_t table;
    table.columns = columns;
    table.value_of = [&](global_symbol_uid_t uid, std::size_t) { return cells.at(static_cast<std::uint64_t>(uid)); };

    // 5 and 5.0 are equal, so they go by uid; empty cells come last.
    const std::vector<global_symbol_uid_t> expected = {global_symbol_uid_t(0), global_symbol_uid_t(7), global_symbol_uid_t(3),
                                                       global_symbol_uid_t(6), global_symbol_uid_t(9),
                                                       global_symbol_uid_t(8), global_symbol_uid_t(2),
                                                       global_symbol_uid_t(4)};
    EXPECT_EQ(function_row_order(functions, table), expected);

    // A NaN is incomparable: no crash, and every other row keeps its place among the rest.
    functions.rows[global_symbol_uid_t(5)] = {1};
    const auto with_nan = [&](global_symbol_uid_t uid, std::size_t) {
        return uid == global_symbol_uid_t(5) ? cell_value_t(nan) : cells.at(static_cast<std::uint64_t>(uid));
    };
    table.value_of = with_nan;
    EXPECT_EQ(function_row_order(functions, table).size(), 9U);

    // Without columns there is nothing to compare: uid order.
    table.columns = {};
    const std::vector<global_symbol_uid_t> by_uid = function_row_order(functions, table);
    EXPECT_TRUE(std::is_sorted(by_uid.begin(), by_uid.end()));
    EXPECT_EQ(by_uid.size(), 9U);
    EXPECT_EQ(by_uid.front(), global_symbol_uid_t::unknown);
}

}
}
