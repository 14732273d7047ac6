#include "analysis/report/spe_report.hpp"

#include "analysis/images/function_record_map.hpp"
#include "analysis/images/function_record_map_contents.hpp"

#include "expect_assertion.hpp"
#include "report_db_fixture.hpp"
#include "sample_mapping_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::analysis::report {
namespace {

using test::threads;

using profile::global_symbol_uid_t;

class recording_progress_t final : public progress_monitor_t<simple_progress_step_t> {
public:
    void update_step(simple_progress_step_t, std::uint64_t done, std::uint64_t total) override
    {
        steps.emplace_back(done, total);
    }
    void update(std::uint64_t done, std::uint64_t total) override { updates.emplace_back(done, total); }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> updates;
};

constexpr std::uint64_t outer_pc = 0xffff0000'00001010;
constexpr std::uint64_t inlined_pc = 0xffff0000'00002004;
// The uids the mapping gives the two kernel functions, in order of first resolution.
constexpr global_symbol_uid_t outer{1};
constexpr global_symbol_uid_t inlined{2};

/// An SPE report database of two machines written by the SPE mapping, opened as a report; the
/// test names its symbols.
class spe_call_paths_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::report_capture_writer_t capture(mapping.report_dir().parent_path() / "capture");
        capture.kernel_symbol({"", "outer", 0xffff0000'00001000, 't'});
        capture.kernel_symbol({"", "inlined", 0xffff0000'00002000, 't'});
        // The kernel symbols are the primary machine's: the other machine's samples lie in nothing known.
        const auto add = [&](std::uint64_t machine, std::int64_t time, std::uint64_t thread, std::uint64_t pc,
                             std::uint8_t operation_class) {
            test::capture_spe_sample_t s;
            s.machine = machine;
            s.time = time;
            s.utid = thread;
            s.address = pc;
            s.path = machine == 0 ? 2 : -1;
            s.counters = {{0, 40}, {1, 10}};
            s.operation_class = operation_class;
            s.present = 4;
            s.interval_presence = 1;
            s.interval = 1'000;
            capture.spe_sample(s);
        };
        add(0, 100, 10, outer_pc, 1);
        add(0, 200, 10, inlined_pc, 2);
        add(0, 300, 10, outer_pc, 0);
        // Class 3 fails any read of this thread's stream.
        add(0, 150, 11, outer_pc, 3);
        add(1, 50, 20, 0x5000, 2);
        add(1, 120, 20, 0x5004, 0);
        ASSERT_EQ(mapping.map_spe(capture), (std::vector<bool>{true, true}));
        report = std::make_unique<spe_report_t>(
            test::open_report_contents<spe_report_t::valid_report_contents_t>(mapping.report_dir(), 1));
    }

    void name_symbols(bool with_inlined)
    {
        auto& metadata = report->contents->profile_metadata;
        metadata.add_symbol(outer, global_symbol_uid_t::unknown, "kernel", "outer", "");
        if (with_inlined) {
            metadata.add_symbol(inlined, outer, "kernel", "outer", "inlined");
        }
    }

    std::vector<counter_value_t> row(const call_paths_result_t& result, global_symbol_uid_t uid) const
    {
        const auto it = result.functions->rows.find(uid);
        return it == result.functions->rows.end() ? std::vector<counter_value_t>() : it->second;
    }

    test::sample_mapping_fixture_t mapping;
    std::unique_ptr<spe_report_t> report;
    recording_progress_t progress;
    cancellation_predicate_t never;
};

TEST_F(spe_call_paths_test, rows_count_the_samples_of_the_selected_threads_within_the_window)
{
    name_symbols(true);
    struct case_t {
        const char* name;
        time_and_thread_filter_t filter;
        bool use_inlines;
        /// Samples (key 2) of the rows of outer, inlined and the unknown function; 0 for no row.
        std::uint64_t outer_samples;
        std::uint64_t inlined_samples;
        std::uint64_t unknown_samples;
    };
    const std::vector<case_t> cases{
        {"every sample of threads 10 and 20, inlined code in its function", threads({10, 20}), false, 3, 0, 2},
        {"inlined code in rows of its own", threads({10, 20}), true, 2, 1, 2},
        // The lower bound is counted, the upper bound is not.
        {"from 100 to 300", threads({10, 20}, 100, 300), true, 1, 1, 1},
        {"thread 20 only", threads({20}), false, 0, 0, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const call_paths_result_t result = report->get_call_paths(progress, never, c.filter, {0, c.use_inlines});
        ASSERT_TRUE(result.functions);
        EXPECT_FALSE(result.call_paths);
        EXPECT_EQ(result.functions->row_width, 132u);
        ASSERT_EQ(result.functions->totals.size(), 132u);
        EXPECT_EQ(result.functions->totals[2], c.outer_samples + c.inlined_samples + c.unknown_samples);
        const std::vector<std::pair<global_symbol_uid_t, std::uint64_t>> expected{
            {outer, c.outer_samples}, {inlined, c.inlined_samples}, {global_symbol_uid_t::unknown, c.unknown_samples}};
        for (const auto& [uid, samples] : expected) {
            if (samples != 0) {
                EXPECT_EQ(row(result, uid).at(2), samples);
            }
            else {
                EXPECT_EQ(result.functions->rows.count(uid), 0u);
            }
        }
        // Latencies and time deltas follow the samples.
        EXPECT_EQ(result.functions->totals[4], 40 * result.functions->totals[2]);
        EXPECT_EQ(result.functions->totals[0], 1'000 * result.functions->totals[2]);
        // Each row's values add up to the totals.
        std::vector<counter_value_t> sum(132, 0);
        for (const auto& [uid, values] : result.functions->rows) {
            for (std::size_t k = 0; k < values.size(); ++k) {
                sum[k] += values[k];
            }
        }
        EXPECT_EQ(sum, result.functions->totals);
    }
    // The progress of the last run: a step per machine, an update per thread, selected or not.
    EXPECT_EQ(progress.steps.back(), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> last_updates(progress.updates.end() - 3,
                                                                           progress.updates.end());
    EXPECT_EQ(last_updates, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {0, 1}}));
}

TEST_F(spe_call_paths_test, a_symbol_the_metadata_does_not_name_stops_the_table)
{
    name_symbols(false);
    test::expect_assertion([&] { report->get_call_paths(progress, never, threads({10}), {0, false}); },
                           "Missing symbol definition in report metadata");
    // Rows of their own need no function.
    const call_paths_result_t result = report->get_call_paths(progress, never, threads({10}), {0, true});
    ASSERT_TRUE(result.functions);
    EXPECT_EQ(row(result, inlined).at(23), 1u);
}

TEST_F(spe_call_paths_test, a_selected_thread_with_an_unknown_operation_class_stops_the_table)
{
    name_symbols(true);
    test::expect_assertion([&] { report->get_call_paths(progress, never, threads({11}), {0, false}); },
                           "Unexpected operation_type.klass");
}

TEST_F(spe_call_paths_test, the_functions_table_of_one_function_counts_its_samples_at_its_start_and_line)
{
    // Outer as a function of an image: 40 bytes whose start lies on line 10 of source 1.
    images::function_record_map_contents_t contents({});
    images::image_symbol_t function;
    function.address = 0x1000;
    function.size = 40;
    function.names.name = "outer";
    contents.add_symbol(function, {});
    contents.add_region_mapping(40, images::instruction_family_t::none);
    images::opcode_run_t run;
    run.plain = false;
    run.size = 40;
    run.source_file_uid = 1;
    run.line_no = 10;
    contents.add_opcode_run(0, run, {});
    const images::function_record_map_t image(contents.finish());
    auto& metadata = report->contents->profile_metadata;
    metadata.add_symbol(outer, global_symbol_uid_t::unknown, "app", "outer", "", {&image, &image.symbols().at(0), nullptr});
    metadata.add_symbol(inlined, outer, "kernel", "outer", "inlined");

    // Every thread, within the window: the load at 100; thread 11's sample at 150 and the
    // inlined code's sample at 200 are not read.
    const auto table = report->get_functions(progress, never, threads({}, 0, 140), {}, outer);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->uid, outer);
    EXPECT_EQ(table->row_width, 232u);
    ASSERT_EQ(table->rows.size(), 1u);
    const std::vector<counter_value_t>& row = table->rows.at(0);
    EXPECT_EQ(row.at(2), 1u);
    EXPECT_EQ(row.at(31), 1u);
    EXPECT_EQ(row.at(39), 1u);
    ASSERT_EQ(table->lines.size(), 1u);
    ASSERT_EQ(table->lines.at(1).size(), 1u);
    EXPECT_EQ(table->lines.at(1).at(10), row);

    // A symbol without an image symbol, or none at all, has no table.
    EXPECT_FALSE(report->get_functions(progress, never, threads({}), {}, inlined));
    EXPECT_FALSE(report->get_functions(progress, never, threads({}), {}, global_symbol_uid_t{9}));
}

}
}
