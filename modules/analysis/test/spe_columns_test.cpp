/*
 * Checks the table of SPE report columns: their number, order, titles, group and visibility, and
 * the cell each one yields for a row of counters and the table's totals. The reports under test
 * hold default-built contents, so each cell comes from the two value vectors a test passes to
 * get_value. Columns fall into three consecutive ranges, which the index constants describe: raw
 * counters, values derived from the row, and shares of the totals. One test runs each formula on
 * distinct primes, and the others cover overflowed samples, zero divisors, zero rows and empty
 * rows. Expected cells carry a type as well as a value, so an integer and an equal double do not
 * match.
 */
#include "analysis/report/spe_columns.hpp"

#include "analysis/report/spe_report.hpp"

#include "expect_assertion.hpp"
#include "test_support/file_contents.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using values_t = std::vector<counter_value_t>;

// Raw columns take the indices 0 to 131, so a raw column's index is also the key of its counter in
// a row.
constexpr std::uint64_t raw_count = 132;
// Equal to raw_count because column indices start at 0 and the derived columns follow the raw ones
// without a gap.
constexpr std::uint64_t first_of_row = 132;
// 132 raw columns plus the 93 derived from the row alone give 225; the 7 shares of the totals fill
// 225 to 231.
constexpr std::uint64_t first_of_totals = 225;
constexpr std::uint64_t column_count = 232;

// The contents are default-built and nothing is read from disk, which suffices for titles and for
// values computed from the vectors passed in.
spe_report_t report_with_contents()
{
    return spe_report_t(std::make_unique<spe_report_t::valid_report_contents_t>());
}

/// An expected cell: empty, an integer or a double.
struct cell_t {
    cell_value_t::type_t type = cell_value_t::type_t::empty;
    std::int64_t integer = 0;
    double real = 0;
};

// Expected where a formula has no value, such as a division by 0; it differs from integer(0),
// which is a real result.
constexpr cell_t empty{};

// Also used for derived cells whose result is a whole number: 1 of 4 is integer(25), while 1 of 3
// is a real.
cell_t integer(std::int64_t value)
{
    return {cell_value_t::type_t::integer, value, 0};
}

cell_t real(double value)
{
    return {cell_value_t::type_t::floating_point, 0, value};
}

// Compares the type first and then only the member that type uses, so an expected empty cell needs
// no value check.
void expect_cell(const cell_value_t& actual, const cell_t& expected)
{
    // A mismatch leaves this helper before a value of the wrong type is read, but the calling test
    // goes on to its next case.
    ASSERT_EQ(actual.type(), expected.type);
    if (expected.type == cell_value_t::type_t::integer) {
        EXPECT_EQ(actual.integer(), expected.integer);
    }
    if (expected.type == cell_value_t::type_t::floating_point) {
        // Allows a few units in the last place, since the expected decimals are rounded results of
        // divisions.
        EXPECT_DOUBLE_EQ(actual.floating_point(), expected.real);
    }
}

/// A row of every raw counter, 0 but for the given keys.
values_t row_with(std::initializer_list<std::pair<std::size_t, counter_value_t>> values)
{
    values_t row(raw_count, 0);
    for (const auto& [key, value] : values) {
        // Uses at, so a key of 132 or more in a case throws instead of writing past the row.
        row.at(key) = value;
    }
    return row;
}

TEST(spe_columns, the_232_columns_in_order_with_their_titles_all_visible_in_the_spe_group)
{
    // The three lists must add up to the report's column count: 132 + 93 + 7 = 232.
    EXPECT_EQ(spe_counter_columns().size(), raw_count);
    EXPECT_EQ(spe_processors().size(), 93u);
    EXPECT_EQ(spe_processors_pc_total().size(), 7u);
    const spe_report_t report = report_with_contents();
    ASSERT_EQ(report.get_column_count(), column_count);

    // The expected titles come from a text file with one title per line, in column order, so
    // adding, moving or renaming a column means changing that file too.
    std::istringstream golden(test::contents_of(TRELVIS_SPE_COLUMN_TITLES));
    std::vector<std::string> titles;
    for (std::string line; std::getline(golden, line);) {
        titles.push_back(line);
    }
    // Must hold before the loop, which indexes titles by column number.
    ASSERT_EQ(titles.size(), column_count);
    for (std::uint64_t i = 0; i < column_count; ++i) {
        SCOPED_TRACE(i);
        const report_column_t& column = report.get_column(i);
        EXPECT_EQ(column.title, titles[i]);
        EXPECT_EQ(column.group, "SPE");
        EXPECT_TRUE(column.visible_by_default);
    }
    // Pins the titles on both sides of each range border, so that a shift between the ranges shows
    // here by name.
    EXPECT_EQ(report.get_column(131).title, spe_counter_columns()[131].title);
    EXPECT_EQ(report.get_column(132).title, "Avg. Samples Sec");
    EXPECT_EQ(report.get_column(224).title, "TLB: Avg. E Latency Unaligned Access events");
    EXPECT_EQ(report.get_column(225).title, "% Cumulative Total latency");
    EXPECT_EQ(report.get_column(231).title, "% Cumulative # TLB walks");
    // 232 is one past the last column; both the column lookup and the value lookup have to reject
    // it.
    test::expect_assertion([&] { report.get_column(232); }, "Invalid column index");
    const values_t row(raw_count, 1);
    test::expect_assertion([&] { report.get_value(232, row, row); }, "Invalid column index");
}

TEST(spe_columns, every_derived_column_reads_its_own_keys)
{
    // A distinct prime per key, falling with the key so that every family's count exceeds its
    // overflowed count: a formula that reads a wrong key gives a wrong cell. The expected
    // cells follow from the column formulas.
    const values_t row{
    743, 739, 733, 727, 719, 709, 701, 691, 683, 677, 673, 661, 659, 653, 647, 643, 641, 631, 619, 617, 613,
    607, 601, 599, 593, 587, 577, 571, 569, 563, 557, 547, 541, 523, 521, 509, 503, 499, 491, 487, 479, 467,
    463, 461, 457, 449, 443, 439, 433, 431, 421, 419, 409, 401, 397, 389, 383, 379, 373, 367, 359, 353, 349,
    347, 337, 331, 317, 313, 311, 307, 293, 283, 281, 277, 271, 269, 263, 257, 251, 241, 239, 233, 229, 227,
    223, 211, 199, 197, 193, 191, 181, 179, 173, 167, 163, 157, 151, 149, 139, 137, 131, 127, 113, 109, 107,
    103, 101, 97, 89, 83, 79, 73, 71, 67, 61, 59, 53, 47, 43, 41, 37, 31, 29, 23, 19, 17, 13, 11, 7, 5, 3, 2
    };
    // Every total is larger than every row value (the smallest is 751, the largest row value 743),
    // so shares of the totals stay below 100. These are primes too and differ from the row's, so a
    // share taken against the wrong key or the wrong vector changes the cell.
    const values_t totals{
    1693, 1669, 1667, 1663, 1657, 1637, 1627, 1621, 1619, 1613, 1609, 1607, 1601, 1597, 1583, 1579, 1571, 1567,
    1559, 1553, 1549, 1543, 1531, 1523, 1511, 1499, 1493, 1489, 1487, 1483, 1481, 1471, 1459, 1453, 1451, 1447,
    1439, 1433, 1429, 1427, 1423, 1409, 1399, 1381, 1373, 1367, 1361, 1327, 1321, 1319, 1307, 1303, 1301, 1297,
    1291, 1289, 1283, 1279, 1277, 1259, 1249, 1237, 1231, 1229, 1223, 1217, 1213, 1201, 1193, 1187, 1181, 1171,
    1163, 1153, 1151, 1129, 1123, 1117, 1109, 1103, 1097, 1093, 1091, 1087, 1069, 1063, 1061, 1051, 1049, 1039,
    1033, 1031, 1021, 1019, 1013, 1009, 997, 991, 983, 977, 971, 967, 953, 947, 941, 937, 929, 919, 911, 907,
    887, 883, 881, 877, 863, 859, 857, 853, 839, 829, 827, 823, 821, 811, 809, 797, 787, 773, 769, 761, 757, 751
    };
    ASSERT_EQ(row.size(), raw_count);
    ASSERT_EQ(totals.size(), raw_count);
    struct case_t {
        std::uint64_t column;
        cell_t cell;
    };
    // Three examples with the row above. Column 132 is key 1 times 1e9 over key 0: 739e9 / 743 =
    // 994616419.92. Column 133 divides key 5 by the samples that did not overflow, key 2 less key
    // 3: 709 / (733 - 727) = 118.17. Column 135 divides key 8 by 65536 times that same count: 683
    // / 393216 = 0.001737. Column 224 comes out whole, 2 / (7 - 5) = 1, and is therefore an
    // integer cell. Column 226 sets key 7 against total 4, not total 7: 691 / 1657 = 41.70
    // percent.
    const std::vector<case_t> cases{
        {132, real(994616419.9192463)},
        {133, real(118.16666666666667)},
        {134, real(115.16666666666667)},
        {135, real(0.0017369588216145833)},
        {136, real(0.0017115275065104167)},
        {137, real(81.71896316507504)},
        {138, real(74.62482946793997)},
        {139, real(53.06957708049113)},
        {140, real(87.72169167803547)},
        {141, real(90.17735334242838)},
        {142, real(96.16666666666667)},
        {143, real(97.83333333333333)},
        {144, real(86.83333333333333)},
        {145, real(87.16666666666667)},
        {146, real(62.166666666666664)},
        {147, real(63.166666666666664)},
        {148, real(309.5)},
        {149, real(315.5)},
        {150, real(323.5)},
        {151, real(326.5)},
        {152, real(95.32554257095158)},
        {153, real(278.5)},
        {154, real(281.5)},
        {155, real(95.95645412130638)},
        {156, real(89.03107861060329)},
        {157, real(76.59963436928702)},
        {158, real(93.05301645338209)},
        {159, real(80.25594149908592)},
        {160, real(84.27787934186472)},
        {161, real(57.875)},
        {162, real(58.375)},
        {163, real(39.7)},
        {164, real(40.1)},
        {165, real(81.83333333333333)},
        {166, real(83.16666666666667)},
        {167, real(70.16666666666667)},
        {168, real(71.83333333333333)},
        {169, real(110.75)},
        {170, real(112.25)},
        {171, real(17.93154761904762)},
        {172, real(16.889880952380953)},
        {173, real(14.657738095238095)},
        {174, real(13.318452380952381)},
        {175, real(11.681547619047619)},
        {176, real(10.193452380952381)},
        {177, real(8.110119047619047)},
        {178, real(7.217261904761905)},
        {179, real(114.5)},
        {180, real(116.5)},
        {181, real(49.75)},
        {182, real(52.75)},
        {183, real(45.25)},
        {184, real(47.75)},
        {185, real(27.166666666666668)},
        {186, real(27.833333333333332)},
        {187, real(23.166666666666668)},
        {188, real(24.833333333333332)},
        {189, real(18.833333333333332)},
        {190, real(21.166666666666668)},
        {191, real(50.5)},
        {192, real(51.5)},
        {193, real(9.875)},
        {194, real(10.375)},
        {195, real(13.345521023765997)},
        {196, real(30.5)},
        {197, real(33.5)},
        {198, real(89.20308483290488)},
        {199, real(69.15167095115682)},
        {200, real(94.34447300771208)},
        {201, real(72.75064267352185)},
        {202, real(80.46272493573265)},
        {203, real(31.7)},
        {204, real(33.1)},
        {205, real(41.833333333333336)},
        {206, real(42.833333333333336)},
        {207, real(43.625)},
        {208, real(44.125)},
        {209, real(135.5)},
        {210, real(138.5)},
        {211, real(146.5)},
        {212, real(153.5)},
        {213, real(15.167095115681233)},
        {214, real(7.166666666666667)},
        {215, real(7.833333333333333)},
        {216, real(10.539845758354756)},
        {217, real(7.25)},
        {218, real(7.75)},
        {219, real(82.6086956521739)},
        {220, real(6.5)},
        {221, real(5.5)},
        {222, real(0.7478632478632479)},
        {223, real(1.5)},
        {224, integer(1)},
        {225, real(43.391671695835846)},
        {226, real(41.70187085093543)},
        {227, real(38.347884486232374)},
        {228, real(37.49179251477347)},
        {229, real(35.99449415003441)},
        {230, real(29.632525410476934)},
        {231, real(2.348578491965389)},
    };
    // 93 derived columns and 7 shares of the totals; with the index check in the loop this proves
    // that none is skipped or listed twice.
    ASSERT_EQ(cases.size(), 100u);
    const spe_report_t report = report_with_contents();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(report.get_column(cases[i].column).title);
        EXPECT_EQ(cases[i].column, first_of_row + i);
        expect_cell(report.get_value(cases[i].column, totals, row), cases[i].cell);
    }
    // Raw columns pass the row's counter through unchanged and ignore the totals.
    for (std::uint64_t key = 0; key < raw_count; ++key) {
        expect_cell(report.get_value(key, totals, row), integer(static_cast<std::int64_t>(row[key])));
    }
}

// Finds a column's index by its exact title, so the cases below can name columns instead of
// numbering them.
std::uint64_t column_titled(const std::string& title)
{
    const spe_report_t report = report_with_contents();
    for (std::uint64_t i = 0; i < column_count; ++i) {
        if (report.get_column(i).title == title) {
            return i;
        }
    }
    // The function returns a value, so a fatal assertion cannot be used here; the failure is
    // recorded and index 0 is returned to let the test continue.
    ADD_FAILURE() << "no column " << title;
    return 0;
}

TEST(spe_columns, boundaries_of_the_formulas)
{
    struct case_t {
        std::string name;
        std::string column;
        values_t row;
        cell_t cell;
        // Stands last with a default so that most cases can leave it out; the ones keep a share of
        // the totals from dividing by 0 unless a case sets its own totals.
        values_t totals = values_t(raw_count, 1);
    };
    // Keys 2 and 3 are equal, so the divisor of the latency averages and shares is 10 - 10 = 0 and
    // their cells are empty. The operation mix divides by key 2 alone: 10 of 10 is 100.
    const values_t all_overflowed = row_with({{2, 10}, {3, 10}, {5, 400}, {7, 300}, {8, 65536}, {10, 65536}, {11, 10}});
    // Four loads in key 31 but no count under any load source: the source shares have a divisor of
    // 0, while the load share of the mix is 4 of 4.
    const values_t loads_from_nowhere = row_with({{2, 4}, {31, 4}, {1, 0}});
    // Several cases set a decoy key that would change the result if a formula read it. Unaligned
    // accesses are 2 / (3 + 1) = 50 percent of loads and stores; dividing by the 100 in key 123
    // would give 2. TLB walk issue latency is 10 / 2 = 5, where key 127 would give 15. Execution
    // latency is 1 of the total 10 in key 4, where total 7 would give 100. In the last two cases
    // the row is an empty vector, not zeros, and then even a raw column is empty.
    const std::vector<case_t> cases{
        {"all overflowed: issue", "Avg. Latency (Issue)", all_overflowed, empty},
        {"all overflowed: execution", "Avg. Latency (Execution)", all_overflowed, empty},
        {"all overflowed: issue share", "% Latency (Issue)", all_overflowed, empty},
        {"all overflowed: execution share", "% Latency (Execution)", all_overflowed, empty},
        {"all overflowed: the mix still counts", "OpMix: % Other", all_overflowed, integer(100)},
        {"1 of 4", "OpMix: % Branch", row_with({{2, 4}, {23, 1}}), integer(25)},
        {"1 of 3", "OpMix: % Branch", row_with({{2, 3}, {23, 1}}), real(100.0 / 3)},
        {"half the latency in issue", "% Latency (Issue)", row_with({{2, 1}, {8, 32768}}), real(0.5)},
        {"a whole sample in issue", "% Latency (Issue)", row_with({{2, 1}, {8, 65536}}), integer(1)},
        {"loads without a recognised source", "Load: % L1C", loads_from_nowhere, empty},
        {"loads without a recognised source: their share", "OpMix: % Load", loads_from_nowhere, integer(100)},
        {"one source of two", "Load: % DRAM", row_with({{107, 1}, {79, 1}}), integer(50)},
        {"unaligned over loads and stores", "TLB: % Load/Store that trigger a Unaligned Access event",
         row_with({{31, 3}, {55, 1}, {123, 100}, {128, 2}}), integer(50)},
        {"TLB walks of TLB accesses", "TLB: % Load/Store TLB Accesses that trigger a TLB Walk event",
         row_with({{123, 4}, {124, 1}}), integer(25)},
        {"TLB walk issue is key 126", "TLB: Avg. I Latency TLB Walk events", row_with({{124, 2}, {126, 10}, {127, 30}}),
         integer(5)},
        {"other issue is key 14", "OpMix: Avg. I Latency Other", row_with({{11, 2}, {13, 30}, {14, 10}}), integer(5)},
        {"a total of 0", "% Cumulative # TLB walks", row_with({{124, 5}}), empty, row_with({{2, 5}})},
        {"a total", "% Cumulative # TLB walks", row_with({{124, 5}}), integer(50), row_with({{124, 10}})},
        {"execution against the total latency", "% Cumulative Execution latency", row_with({{7, 1}, {4, 3}}), integer(10),
         row_with({{4, 10}, {7, 1}})},
        {"an empty row", "Avg. Samples Sec", {}, empty},
        {"an empty row: raw", "# Samples", {}, empty},
    };
    const spe_report_t report = report_with_contents();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        expect_cell(report.get_value(column_titled(c.column), c.totals, c.row), c.cell);
    }
}

// Unlike the empty vector above, this row has all its counters, each 0.
TEST(spe_columns, a_row_without_samples_has_raw_zeros_and_no_derived_value)
{
    const spe_report_t report = report_with_contents();
    const values_t row(raw_count, 0);
    // Nonzero totals make the shares 0 / 7 = 0, a defined value; only columns 132 to 224, whose
    // divisors come from the row, are left empty.
    const values_t totals(raw_count, 7);
    for (std::uint64_t i = 0; i < column_count; ++i) {
        SCOPED_TRACE(i);
        expect_cell(report.get_value(i, totals, row), i < raw_count ? integer(0) : (i < first_of_totals ? empty : integer(0)));
    }
}

}
}
