/*
 * Compares the text of report cells with references: doubles against a default std::ostringstream,
 * integers and the empty cell against literals. The second argument is the text that stands in for
 * an empty cell. Integer and empty cells also go through append_cell_text, so both functions must
 * agree on them.
 */
#include "cell_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::trelvis {
namespace {

using analysis::report::cell_value_t;

TEST(cell_text, doubles_read_as_an_output_stream_writes_them)
{
    // The tables must not change when the cells stop going through a stream.
    const std::vector<double> values = {0.0,
                                        -0.0,
                                        1.0,
                                        0.5,
                                        100.0 / 3.0,
                                        2.0 / 3.0,
                                        123456.0,
                                        1234567.0,
                                        0.0001,
                                        0.00001234,
                                        -98765.4321,
                                        1e300,
                                        -1e-300,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::nan("")};
    for (const double value : values) {
        // A new stream writes six significant digits: 123456.0 stays 123456 but 1234567.0 becomes
        // 1.23457e+06, and 0.0001 stays fixed while 0.00001234 becomes 1.234e-05.
        std::ostringstream expected;
        expected << value;
        // Comparing text lets NaN be checked, which as a number equals nothing, and tells -0 from
        // 0.
        EXPECT_EQ(cell_text(cell_value_t(value), "x"), expected.str()) << value;
    }
}

TEST(cell_text, integers_and_empty_cells_append_to_what_is_there)
{
    struct case_t {
        cell_value_t cell;
        std::string text;
    };
    // Zero is a value and must not read as an empty cell.
    const std::vector<case_t> cases = {
        {cell_value_t(std::int64_t{0}), "0"},
        {cell_value_t(std::int64_t{-42}), "-42"},
        {cell_value_t(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {cell_value_t(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        // A counter value reads as signed.
        {cell_value_t(~counter_value_t{0}), "-1"},
        {cell_value_t(), "empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell_text(c.cell, "empty"), c.text);
        // The text already in the line must survive: -42 after "a," gives "a,-42".
        std::string line = "a,";
        append_cell_text(line, c.cell, "empty");
        EXPECT_EQ(line, "a," + c.text);
    }
}

}
}
