/*
 * Checks how a report gains columns from a metric model and how its cells are then computed. A
 * test fills the model with metric() definitions, builds raw columns with contents_with(), and
 * calls populate_metrics, which extends the contents in place. Only then do titles() and
 * get_value() see the bookkeeping, metric and percentage columns, which follow the raw ones. An
 * event reaches its values in two steps: the metric names a counter key for it, and the contents
 * map that key to a column.
 */
#include "analysis/report/backtrace_report.hpp"

#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::analysis::report {
namespace {

using profile::backtrace_column_uid_t;
using contents_t = backtrace_report_t::valid_report_contents_t;

/// Twice the value of one column, empty beyond the row.
class doubling_processor_t final : public metrics::i_metric_processor_t {
public:
    explicit doubling_processor_t(std::size_t column) : column_(column) {}
    // The column is fixed at construction while the row length arrives with each call, hence the
    // bounds check. Multiplying by an integer cell keeps the result an integer, so a raw 10 reads
    // back through integer() as 20.
    cell_value_t compute(const counter_value_t* values, std::uint64_t count, const cell_value_t&) const override
    {
        return column_ < count ? cell_value_t(values[column_]) * cell_value_t(std::int64_t{2}) : cell_value_t();
    }

private:
    std::size_t column_;
};

/// Makes a processor over the column of the entry's first event, or none when that counter is
/// not a column.
metrics::metric_props_t props_with_group(std::uint64_t group)
{
    metrics::metric_props_t props;
    props.display_group = group;
    // The factory captures nothing and looks only at the events and counters it is handed, so one
    // props object can serve several table entries, as group_one does for three.
    props.factory = [](const metrics::metric_consts_t*, const std::unordered_map<std::uint64_t, db::metric_event_t>& events,
                       const metrics::report_counter_columns_t& counters,
                       std::uint32_t) -> std::unique_ptr<metrics::i_metric_processor_t> {
        // An event whose key has no column is passed over and the next one is tried. The map has
        // no set order, so when two events have columns either may win; the test that checks a
        // metric's value therefore gives it a single event.
        for (const auto& [code, event] : events) {
            if (const auto it = counters.find(event.key); it != counters.end()) {
                return std::make_unique<doubling_processor_t>(static_cast<std::size_t>(it->second));
            }
        }
        // populate_metrics takes a null processor as a metric to skip, not as a failure.
        return nullptr;
    };
    return props;
}

// The defaults stand for a metric without a strobed sampling counter: both periods are 0, and key
// 0 matches none of the counters of contents_with, which start at 100.
db::metric_metadata_t metric(std::string counter_name,
                             std::string title,
                             std::string name,
                             std::unordered_map<std::uint64_t, db::metric_event_t> events,
                             std::uint32_t sampling_key = 0,
                             std::uint64_t sample_period = 0,
                             std::uint64_t strobe_period = 0)
{
    db::metric_metadata_t definition;
    definition.counter.common.counter_name = std::move(counter_name);
    definition.counter.common.basic_properties.title = std::move(title);
    definition.counter.common.basic_properties.name = std::move(name);
    db::metric_sampling_t sampling;
    sampling.sampling_event_key = sampling_key;
    sampling.sample_period = sample_period;
    sampling.strobe_period = strobe_period;
    sampling.events = std::move(events);
    definition.machines.emplace(0, std::move(sampling));
    return definition;
}

/// Raw columns 0..n-1; counter key k + 100 held by column k for the first counter_count.
std::unique_ptr<contents_t> contents_with(std::uint64_t n, std::uint32_t counter_count, bool sample_counter)
{
    auto contents = std::make_unique<contents_t>();
    for (std::uint64_t i = 0; i < n; ++i) {
        contents->profile_metadata.add_column(backtrace_column_uid_t(i), "Raw", "Column " + std::to_string(i));
    }
    for (std::uint32_t k = 0; k < counter_count; ++k) {
        // Key 100 leads to column 0 and key 101 to column 1. Callers keep counter_count at or
        // below n, so each key leads to a column that was added above.
        contents->profile_metadata.counters.emplace(100 + k, backtrace_column_uid_t(k));
    }
    if (sample_counter) {
        // The last raw column serves as the sample counter. Since n is unsigned, n - 1 would wrap
        // for n = 0; callers that ask for a sample counter pass 2 or 3.
        contents->profile_metadata.metric_sample_counter_uid = backtrace_column_uid_t(n - 1);
    }
    return contents;
}

// Group and title are joined so that a single vector comparison checks names, grouping and column
// order together.
std::vector<std::string> titles(const backtrace_report_t& report)
{
    std::vector<std::string> result;
    for (std::uint64_t i = 0; i < report.get_column_count(); ++i) {
        const report_column_t& column = report.get_column(i);
        result.push_back(column.group + "|" + column.title);
    }
    return result;
}

class populate_metrics_test : public ::testing::Test {
protected:
    // The low byte orders: every "ipc" metric sorts after every "load" one.
    metrics::metric_props_t group_one = props_with_group(0x102);
    // As whole numbers 0x102 is below 0x201, but the low bytes are 0x02 and 0x01, so the load
    // column comes first. That is why Load is expected ahead of IPC although the test defines IPC
    // first.
    metrics::metric_props_t group_two = props_with_group(0x201);
    // Keys are the counter names that tests pass to metric(). The entries point at the two members
    // above, which are declared first and so are built before the table and destroyed after it.
    metrics::metric_table_t table = {
        {"QELTv8_Faldron_Wren_metric_ipc", {&group_one, nullptr}},
        {"QELTv8_Faldron_Wren_metric_load", {&group_two, nullptr}},
        {"QELTv8_Faldron_Kite_metric_ipc", {&group_one, nullptr}},
        {"QELTv8_Faldron_Kite_metric_none", {&group_one, nullptr}},
    };
    db::db_metadata_t model;
};

TEST_F(populate_metrics_test, one_core_adds_metrics_bookkeeping_and_percentages_without_suffixes)
{
    // Events 0x11 and 0x08 of the Wren, each counted by one column; two definitions of one core.
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_ipc", "CPU", "IPC",
                                            {{0x11, {100, db::metric_event_type_t::plain}}, {0x08, {101, db::metric_event_type_t::plain}}},
                                            100, 1'000'000, 1'000));
    // Event 0x08 is used by both metrics through counter 101, yet only one Instruction percentage
    // column is expected for it.
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_load", "CPU", "Load",
                                            {{0x08, {101, db::metric_event_type_t::plain}}}, 101, 3'000, 1'000));
    // This name is not in the table, so the definition leaves no trace: no column, and no second
    // core that would bring in title suffixes.
    model.counters.metrics.push_back(metric("Unknown_metric_x", "CPU", "Unknown", {{0x11, {100, db::metric_event_type_t::plain}}}));
    // Columns 0 and 1 hold counters 100 and 101. Column 2 is the metric sample counter, which
    // brings in the closing Percentage of Total Samples column.
    backtrace_report_t report(contents_with(3, 2, true));
    backtrace_report_t::populate_metrics(model, *report.contents, table);

    const std::vector<std::string> expected = {
        "Raw|Column 0", "Raw|Column 1", "Raw|Column 2",
        "Metrics|Discarded metrics", "Metrics|Strobe samples", "Metrics|Nested calls count",
        "CPU|Load", "CPU|IPC",
        "Percentage of Total|Clock: CPU cycles", "Percentage of Total|Instruction: Instructions retired",
        "Metrics|Percentage of Total Samples",
    };
    EXPECT_EQ(titles(report), expected);
    // The bookkeeping columns take the next free uids after the three raw ones, hence 3, 4 and 5.
    EXPECT_EQ(report.contents->discarded_metrics_column, backtrace_column_uid_t(3));
    EXPECT_EQ(report.contents->strobe_samples_column, backtrace_column_uid_t(4));
    EXPECT_EQ(report.contents->nested_calls_count_column, backtrace_column_uid_t(5));
    // Thresholds are keyed by the column of the sampling counter. Both numbers fit the smaller of
    // four strobe periods and the sample period less one strobe period: 4 * 1000 = 4000 against
    // 999000 for column 0, and 3000 - 1000 = 2000 against 4000 for column 1.
    const auto& thresholds = report.contents->strobe_thresholds;
    ASSERT_EQ(thresholds.size(), 2U);
    EXPECT_EQ(thresholds.at(backtrace_column_uid_t(0)), 4'000U);
    EXPECT_EQ(thresholds.at(backtrace_column_uid_t(1)), 2'000U);
}

TEST_F(populate_metrics_test, two_cores_suffix_metric_and_event_titles)
{
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_ipc", "CPU", "IPC", {{0x11, {100, db::metric_event_type_t::plain}}}));
    // Yields no processor (its counter is no column), yet its core still counts.
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Kite_metric_none", "CPU", "None", {{0x11, {999, db::metric_event_type_t::plain}}}));
    // Only counter 100 has a column, and without a sample counter the report ends with the event
    // percentage. Bookkeeping titles belong to no core and stay without a suffix.
    backtrace_report_t report(contents_with(2, 1, false));
    backtrace_report_t::populate_metrics(model, *report.contents, table);
    const std::vector<std::string> expected = {
        "Raw|Column 0", "Raw|Column 1",
        "Metrics|Discarded metrics", "Metrics|Strobe samples", "Metrics|Nested calls count",
        "CPU|IPC (Faldron-Wren)",
        "Percentage of Total|Clock: CPU cycles (Faldron-Wren)",
    };
    EXPECT_EQ(titles(report), expected);
}

TEST_F(populate_metrics_test, one_event_counted_by_two_columns_is_one_percentage_column)
{
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_ipc", "CPU", "IPC", {{0x11, {100, db::metric_event_type_t::plain}}}));
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_load", "CPU", "Load", {{0x11, {101, db::metric_event_type_t::plain}}}));
    backtrace_report_t report(contents_with(3, 2, false));
    backtrace_report_t::populate_metrics(model, *report.contents, table);
    ASSERT_EQ(report.contents->function_columns.size(), 1U);
    // Six values cover the three raw and three bookkeeping columns. Metric and percentage cells
    // are computed on demand and have no slot here, so get_value must accept column indexes beyond
    // the length of the row.
    const std::vector<counter_value_t> totals = {30, 10, 0, 0, 0, 0};
    // The row holds all of both columns: an exact 100.
    const std::vector<counter_value_t> row = {30, 10, 0, 0, 0, 0};
    // With no sample counter the event's share is the last column, index 8. It sums both counters
    // of the event, so the total is 30 + 10 = 40.
    const cell_value_t share = report.get_value(report.get_column_count() - 1, totals, row);
    ASSERT_EQ(share.type(), cell_value_t::type_t::integer);
    EXPECT_EQ(share.integer(), 100);
    // Here (15 + 5) / 40 gives 50.0, and a share short of the whole comes back as floating point,
    // unlike the integer 100 above.
    const std::vector<counter_value_t> half = {15, 5, 0, 0, 0, 0};
    EXPECT_EQ(report.get_value(report.get_column_count() - 1, totals, half).floating_point(), 50.0);
}

TEST_F(populate_metrics_test, strobed_sampling_counter_without_a_column_gets_no_threshold)
{
    // Sampling key 555 is not among the counters, so there is no column to key a threshold by. The
    // metric itself is still added, because its event's counter 100 has column 0.
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_ipc", "CPU", "IPC",
                                            {{0x11, {100, db::metric_event_type_t::plain}}}, 555, 1'000'000, 1'000));
    backtrace_report_t report(contents_with(1, 1, false));
    backtrace_report_t::populate_metrics(model, *report.contents, table);
    EXPECT_EQ(report.contents->metric_columns.size(), 1U);
    EXPECT_TRUE(report.contents->strobe_thresholds.empty());
}

TEST_F(populate_metrics_test, no_metric_leaves_raw_columns_only)
{
    struct case_t {
        const char* what;
        std::uint32_t counter_count;
        const char* counter_name;
    };
    const std::vector<case_t> cases = {
        {"no counters", 0, "QELTv8_Faldron_Wren_metric_ipc"},
        {"no table entry", 2, "Unknown_metric_x"},
        {"no processor", 2, "QELTv8_Faldron_Kite_metric_none"},
    };
    for (const auto& c : cases) {
        // Each case gets its own model; pushing into the fixture's would let definitions pile up
        // from one case to the next.
        db::db_metadata_t m;
        m.counters.metrics.push_back(metric(c.counter_name, "CPU", "X", {{0x11, {999, db::metric_event_type_t::plain}}}));
        // The sample counter is set in each case, yet no sample percentage appears: when no metric
        // can be added, the bookkeeping and percentage columns are left out as well.
        backtrace_report_t report(contents_with(3, c.counter_count, true));
        backtrace_report_t::populate_metrics(m, *report.contents, table);
        EXPECT_EQ(report.get_column_count(), 3U) << c.what;
        EXPECT_EQ(report.contents->discarded_metrics_column, backtrace_column_uid_t::invalid) << c.what;
    }
}

TEST_F(populate_metrics_test, column_uids_must_be_dense)
{
    auto contents = std::make_unique<contents_t>();
    contents->profile_metadata.add_column(backtrace_column_uid_t(0), "", "a");
    // Uids 0 and 2 leave a gap at 1. The compared value is one past the highest uid, so 3 meets a
    // column count of 2 and the assertion fires, even though the model has no metrics.
    contents->profile_metadata.add_column(backtrace_column_uid_t(2), "", "b");
    test::expect_assertion([&] { backtrace_report_t::populate_metrics(model, *contents, table); },
                           "to_underlying_type(max_column_uid) == contents.profile_metadata.get_columns().size()");
}

TEST_F(populate_metrics_test, cells_of_raw_metric_and_percentage_columns)
{
    model.counters.metrics.push_back(metric("QELTv8_Faldron_Wren_metric_ipc", "CPU", "IPC", {{0x11, {100, db::metric_event_type_t::plain}}}));
    backtrace_report_t report(contents_with(2, 1, true));
    backtrace_report_t::populate_metrics(model, *report.contents, table);
    // Raw 0, 1, bookkeeping 2..4, IPC 5, event share 6, sample share 7.
    ASSERT_EQ(report.get_column_count(), 8U);
    const std::vector<counter_value_t> totals = {40, 8, 0, 0, 0};
    // Column 1 is the metric sample counter.
    const std::vector<counter_value_t> row = {10, 0, 0, 0, 0};
    EXPECT_EQ(report.get_value(0, totals, row).integer(), 10);
    // The processor doubles the row's own value in column 0, 2 * 10 = 20; the totals play no part
    // in it.
    EXPECT_EQ(report.get_value(5, totals, row).integer(), 20);
    // The row has 10 of the event's 40, a quarter.
    const cell_value_t event_share = report.get_value(6, totals, row);
    ASSERT_EQ(event_share.type(), cell_value_t::type_t::floating_point);
    EXPECT_EQ(event_share.floating_point(), 25.0);
    // A row without the event gives an integer 0, while the sample share below gives a
    // floating-point 0.0 for 0 of 8. Code that reads a cell must look at its type first.
    const std::vector<counter_value_t> no_events = {0, 3, 0, 0, 0};
    const cell_value_t none = report.get_value(6, totals, no_events);
    ASSERT_EQ(none.type(), cell_value_t::type_t::integer);
    EXPECT_EQ(none.integer(), 0);
    const cell_value_t no_samples = report.get_value(7, totals, row);
    ASSERT_EQ(no_samples.type(), cell_value_t::type_t::floating_point);
    EXPECT_EQ(no_samples.floating_point(), 0.0);
    // With a zero total there is nothing to divide by, so the cell is empty rather than 0, even
    // though the row itself holds 10.
    const std::vector<counter_value_t> zero_totals(5, 0);
    EXPECT_TRUE(report.get_value(6, zero_totals, row).empty());
    EXPECT_TRUE(report.get_value(7, zero_totals, row).empty());
    // An empty row gives an empty cell before any index check.
    EXPECT_TRUE(report.get_value(99, totals, {}).empty());
    // Valid indexes run from 0 to 7, so 8 is the first one refused. The row must not be empty
    // here, or get_value would return before the check.
    test::expect_assertion([&] { report.get_value(8, totals, row); }, "Invalid column index");
    test::expect_assertion([&] { report.get_column(8); }, "Invalid column index");
}

TEST(backtrace_report, empty_report_has_no_columns_and_refuses_cells)
{
    const backtrace_report_t report;
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(report.get_column_count(), 0U);
    // The row passed is empty too, which shows that the contents are checked before an empty row
    // gets its empty cell.
    test::expect_assertion([&] { report.get_value(0, {}, {}); }, "!!contents");
    test::expect_assertion([&] { report.get_column(0); }, "!!contents");
}

TEST(backtrace_report, add_row_value_adds_to_totals_row_and_node)
{
    std::vector<counter_value_t> totals(3, 0);
    std::vector<counter_value_t> row(3, 0);
    std::vector<counter_value_t> node(3, 0);
    // The 7 lands at index 1 of all three vectors. The invalid uid in the next call is quietly
    // ignored, so its 5 turns up nowhere.
    backtrace_report_t::add_row_value(backtrace_column_uid_t(1), node, totals, row, 7);
    backtrace_report_t::add_row_value(backtrace_column_uid_t::invalid, node, totals, row, 5);
    EXPECT_EQ(totals, (std::vector<counter_value_t>{0, 7, 0}));
    EXPECT_EQ(row, (std::vector<counter_value_t>{0, 7, 0}));
    EXPECT_EQ(node, (std::vector<counter_value_t>{0, 7, 0}));
    std::vector<counter_value_t> short_row(1, 0);
    std::vector<counter_value_t> short_node(2, 0);
    // Column 3 is one past the end of all three vectors, and the totals are the ones reported.
    test::expect_assertion([&] { backtrace_report_t::add_row_value(backtrace_column_uid_t(3), node, totals, row, 1); },
                           "index < column_totals.size()");
    // Column 2 fits the three totals, so this call and the next get past that check and fail on
    // the vector that is too short.
    test::expect_assertion(
        [&] { backtrace_report_t::add_row_value(backtrace_column_uid_t(2), node, totals, short_row, 1); },
        "index < row.size()");
    test::expect_assertion(
        [&] { backtrace_report_t::add_row_value(backtrace_column_uid_t(2), short_node, totals, row, 1); },
        "index < node_values.size()");
}

}
}
