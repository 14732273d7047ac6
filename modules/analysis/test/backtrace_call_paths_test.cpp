/*
 * Checks how the backtrace report turns stack samples into a table of functions and one call tree
 * per thread. Tests describe streams by machine and thread, write them to a scratch database
 * through the fixture's open, and then add columns and symbols to the loaded metadata before
 * asking for call paths. The expected counts follow from the stacks: a sample's values go to its
 * innermost frame as self values and to the frames above it as totals. Further tests compare
 * parallel with serial building and check which metric samples are counted, discarded or set
 * aside.
 */
#include "analysis/report/backtrace_report.hpp"

#include "call_stack_tree.hpp"
#include "expect_assertion.hpp"
#include "report_db_fixture.hpp"

#include "test_support/thread_per_task_executor.hpp"
#include "test_support/scratch_directory.hpp"

#include <gtest/gtest.h>

#include "core/simple_thread_executor.hpp"

#include <cstdint>
#include <map>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace corvane::analysis::report {
namespace {

using test::threads;

using profile::backtrace_column_uid_t;
using profile::global_symbol_uid_t;
using profile::report_sample_t;
using test::report_stream_sample_t;

// Keeps the done and total pairs of the step updates, in the order they arrive, so tests can
// compare whole progress sequences.
class recording_progress_t final : public progress_monitor_t<simple_progress_step_t> {
public:
    void update_step(simple_progress_step_t, std::uint64_t done, std::uint64_t total) override
    {
        steps.emplace_back(done, total);
    }
    // Updates without a step are dropped, so they do not disturb the recorded sequence.
    void update(std::uint64_t, std::uint64_t) override {}

    // Grows over the life of the recorder and is not cleared between calls. A test that compares
    // steps from several builds needs a recorder for each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
};

/// Frames given outermost last, as the record stores them (innermost first).
report_sample_t sample(std::uint32_t classification,
                       std::vector<std::uint64_t> frames,
                       std::vector<std::pair<std::uint64_t, std::int64_t>> pairs)
{
    // The first key is the leaf, so {a, b, main_uid} means main calls b and b calls a.
    report_sample_t result;
    result.classification = classification;
    for (const std::uint64_t key : frames) {
        // The second value is derived from the key, so equal functions carry equal values in all
        // samples.
        result.frames.push_back({global_symbol_uid_t(key), key * 16});
    }
    for (const auto& [column, value] : pairs) {
        // Values are stored unsigned. A negative one such as -5 keeps its two's complement bits
        // and is recognised as negative again by the report.
        result.pairs.push_back({backtrace_column_uid_t(column), static_cast<std::uint64_t>(value)});
    }
    return result;
}

// Sets a sample at a time in its stream. With end_block set, the next sample opens a new block,
// and its time may then be earlier than this one.
report_stream_sample_t at(std::int64_t time, report_sample_t s, bool end_block = false)
{
    return {time, std::move(s), end_block};
}

// An empty result means that the function has no row at all, which differs from a row of zeros.
std::vector<counter_value_t> row_of(const functions_table_t& table, std::uint64_t uid)
{
    const auto it = table.rows.find(global_symbol_uid_t(uid));
    return it == table.rows.end() ? std::vector<counter_value_t>() : it->second;
}

using test::node_view_t;
using test::values_t;

node_view_t thread_of(const call_paths_t& call_paths, std::uint64_t thread)
{
    // The lookup throws for a thread that has no tree, so asking for one that was not selected
    // fails the test at once.
    return test::top(call_paths.threads.at(thread));
}

// Gives each test its own directory, so databases of different tests do not mix.
class backtrace_call_paths_test : public ::testing::Test {
protected:
    // Writes the streams and loads them again, so the tests go through the stored form. The
    // streams bring no column or symbol definitions; the caller adds those to the returned report
    // before building call paths.
    std::unique_ptr<backtrace_report_t> open(const test::report_streams_t& streams)
    {
        test::write_report_db(scratch.path(), streams);
        return std::make_unique<backtrace_report_t>(test::open_report_contents(scratch.path()));
    }

    test::scratch_directory_t scratch;
    recording_progress_t progress;
    // Left uncancelled. Tests that need a cancelled predicate make their own.
    cancellation_predicate_t never;
};

constexpr std::uint64_t a = 1;
constexpr std::uint64_t b = 2;
constexpr std::uint64_t main_uid = 3;

class periodic_call_paths_test : public backtrace_call_paths_test {
protected:
    // Uid 0 in thread 20 gets no symbol below, yet it is accepted as a leaf with a row of its own.
    void SetUp() override
    {
        // Thread 10's samples lie in two blocks whose times interleave.
        report = open({
            {0,
             {{10,
               {at(100, sample(0, {a, main_uid}, {{0, 1}})), at(300, sample(0, {a, b, main_uid}, {{0, 1}}), true),
                at(200, sample(0, {b, main_uid}, {{0, 1}}))}},
              {11, {at(150, sample(0, {a, main_uid}, {{0, 1}}))}}}},
            {1, {{20, {at(50, sample(0, {0, main_uid}, {{0, 1}}))}}}},
        });
        auto& metadata = report->contents->profile_metadata;
        metadata.add_column(backtrace_column_uid_t(0), "Periodic Samples", "Periodic Samples");
        // The second argument is the function that a symbol is inlined into; unknown means the
        // symbol is a function itself.
        metadata.add_symbol(global_symbol_uid_t(a), global_symbol_uid_t::unknown, "app", "a", "");
        metadata.add_symbol(global_symbol_uid_t(b), global_symbol_uid_t::unknown, "app", "b", "");
        metadata.add_symbol(global_symbol_uid_t(main_uid), global_symbol_uid_t::unknown, "app", "main", "");
    }

    std::unique_ptr<backtrace_report_t> report;
};

TEST_F(periodic_call_paths_test, self_and_total_counts_follow_the_stacks_of_the_selected_threads)
{
    // Threads 10 and 20 have four samples between them, with the leaves a, a, b and 0. That gives
    // 2 for a, 1 each for b and 0, and a total of 4.
    const call_paths_result_t result = report->get_call_paths(progress, never, threads({10, 20}), {});
    ASSERT_TRUE(result.functions && result.call_paths);
    EXPECT_EQ(row_of(*result.functions, a), (std::vector<counter_value_t>{2}));
    EXPECT_EQ(row_of(*result.functions, b), (std::vector<counter_value_t>{1}));
    EXPECT_EQ(row_of(*result.functions, 0), (std::vector<counter_value_t>{1}));
    // No sample ends in main, and a function gets a row only through self values.
    EXPECT_TRUE(row_of(*result.functions, main_uid).empty());
    EXPECT_EQ(result.functions->totals, (std::vector<counter_value_t>{4}));

    const auto& root = result.call_paths->threads;
    EXPECT_EQ(root.size(), 2U); // thread 11 is not selected
    // In thread 10 main has a total of 3: one sample in a directly, one in b, and one in a called
    // from b. Hence b has a self value of 1 but a total of 2.
    const node_view_t thread = thread_of(*result.call_paths, 10);
    const node_view_t main_node = thread.child(main_uid);
    ASSERT_TRUE(main_node.exists());
    EXPECT_EQ(main_node.total_values(), (values_t{3}));
    EXPECT_TRUE(main_node.self_values().empty());
    ASSERT_TRUE(main_node.child(a).exists());
    EXPECT_EQ(main_node.child(a).self_values(), (values_t{1}));
    const node_view_t b_node = main_node.child(b);
    ASSERT_TRUE(b_node.exists());
    EXPECT_EQ(b_node.self_values(), (values_t{1}));
    EXPECT_EQ(b_node.total_values(), (values_t{2}));
    ASSERT_TRUE(b_node.child(a).exists());
    EXPECT_EQ(b_node.child(a).total_values(), (values_t{1}));
    // The longest path is main, b, a. The thread's own node is not counted in the height.
    EXPECT_EQ(thread.height(), 3U);
    EXPECT_EQ(result.call_paths->height, 3U);
    ASSERT_TRUE(thread_of(*result.call_paths, 20).child(main_uid).exists());
    EXPECT_TRUE(thread_of(*result.call_paths, 20).at({main_uid, 0}).exists());
    // One step per machine.
    EXPECT_EQ(progress.steps, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}}));
}

TEST_F(periodic_call_paths_test, window_includes_from_and_excludes_to)
{
    // Of the times 50, 100, 200 and 300 just the sample at 200 lies in the window, and its leaf is
    // b. It is stored in a later block than the sample at 300, so a read that stopped at the first
    // time past the window would miss it.
    const call_paths_result_t result = report->get_call_paths(progress, never, threads({10, 20}, 200, 300), {});
    ASSERT_TRUE(result.functions && result.call_paths);
    EXPECT_EQ(result.functions->totals, (std::vector<counter_value_t>{1}));
    EXPECT_EQ(row_of(*result.functions, b), (std::vector<counter_value_t>{1}));
    // Thread 20 has no sample in the window and is there all the same.
    const node_view_t quiet = thread_of(*result.call_paths, 20);
    EXPECT_EQ(quiet.child_count(), 0U);
    EXPECT_EQ(quiet.height(), 0U);
}

TEST_F(periodic_call_paths_test, cancellation_returns_nothing)
{
    cancellation_predicate_t cancelled;
    cancelled.cancel();
    // Both results must be absent, not empty tables, so that a caller can tell a cancelled build
    // from one without samples.
    const call_paths_result_t result = report->get_call_paths(progress, cancelled, threads({10}), {});
    EXPECT_FALSE(result.functions);
    EXPECT_FALSE(result.call_paths);
}

TEST_F(backtrace_call_paths_test, leaf_without_symbol_fails_unless_inlines_are_used)
{
    // Function 9 has no symbol. Without inlines a leaf is charged to the function it belongs to,
    // which takes a symbol to find; with inlines the uid itself is the row, so no lookup is
    // needed.
    auto report = open({{0, {{1, {at(5, sample(0, {9}, {{0, 1}}))}}}}});
    report->contents->profile_metadata.add_column(backtrace_column_uid_t(0), "", "Periodic Samples");
    test::expect_assertion([&] { report->get_call_paths(progress, never, threads({1}), {}); },
                           "Missing symbol definition in report metadata");
    // The same report is used again, so the failed build must leave it usable.
    const call_paths_result_t result = report->get_call_paths(progress, never, threads({1}), {1, true});
    ASSERT_TRUE(result.functions);
    EXPECT_EQ(row_of(*result.functions, 9), (std::vector<counter_value_t>{1}));
}

TEST_F(backtrace_call_paths_test, a_thread_under_two_machines_and_a_wide_tree_add_up_in_one_tree)
{
    // Thread 5 has samples under both machines; thread 6 calls 3000 functions from main, more
    // nodes than the tree starts with room for.
    constexpr std::uint64_t wide = 3000;
    std::vector<report_stream_sample_t> many;
    // Two rounds over the same 3000 functions give each leaf a self value of 2, which shows that
    // repeated stacks find their existing node in the grown tree.
    for (std::uint64_t i = 0; i < 2 * wide; ++i) {
        many.push_back(at(static_cast<std::int64_t>(i), sample(0, {100 + i % wide, main_uid}, {{0, 1}})));
    }
    // Thread 5's values are 1, 2, 4 and 8, so any sum tells which samples went into it. Under
    // main, a has 1 + 4 = 5 from both machines, the a called from b has 2, and main itself has 8.
    auto report = open({
        {0, {{5, {at(1, sample(0, {a, main_uid}, {{0, 1}})), at(2, sample(0, {a, b, main_uid}, {{0, 2}}))}}, {6, many}}},
        {1, {{5, {at(3, sample(0, {a, main_uid}, {{0, 4}})), at(4, sample(0, {main_uid}, {{0, 8}}))}}}},
    });
    report->contents->profile_metadata.add_column(backtrace_column_uid_t(0), "", "Periodic Samples");
    // Inlines are used, so none of these functions needs a symbol.
    const call_paths_result_t result = report->get_call_paths(progress, never, threads({5, 6}), {1, true});
    ASSERT_TRUE(result.functions && result.call_paths);
    EXPECT_EQ(row_of(*result.functions, a), (std::vector<counter_value_t>{1 + 2 + 4}));
    // Thread 5 adds 15 and thread 6 adds its 6000 samples of one each.
    EXPECT_EQ(result.functions->totals, (std::vector<counter_value_t>{15 + 2 * wide}));

    const node_view_t thread = thread_of(*result.call_paths, 5);
    ASSERT_EQ(thread.child_count(), 1U);
    const node_view_t main_node = thread.child(main_uid);
    ASSERT_TRUE(main_node.exists());
    EXPECT_EQ(main_node.self_values(), (values_t{8}));
    EXPECT_EQ(main_node.total_values(), (values_t{15}));
    ASSERT_TRUE(main_node.child(a).exists());
    EXPECT_EQ(main_node.child(a).self_values(), (values_t{5}));
    ASSERT_TRUE(main_node.child(b).exists());
    // Here b is merely a caller, so its node exists with no self values.
    EXPECT_TRUE(main_node.child(b).self_values().empty());
    ASSERT_TRUE(main_node.at({b, a}).exists());
    EXPECT_EQ(main_node.at({b, a}).self_values(), (values_t{2}));

    const node_view_t wide_main = thread_of(*result.call_paths, 6).child(main_uid);
    ASSERT_TRUE(wide_main.exists());
    ASSERT_EQ(wide_main.child_count(), wide);
    for (std::uint64_t i = 0; i < wide; ++i) {
        const node_view_t leaf = wide_main.child(100 + i);
        ASSERT_TRUE(leaf.exists()) << i;
        EXPECT_EQ(leaf.self_values(), (values_t{2})) << i;
        EXPECT_EQ(leaf.child_count(), 0U) << i;
    }
}

/// A tree as plain values: per node, by path of uids, its self and total values and height.
using flat_tree_t = std::map<std::vector<std::uint64_t>, std::tuple<values_t, values_t, std::uint64_t>>;

// Adds the nodes below the given one, depth first. The node itself is left to the caller, since
// the path must already lead to it on entry.
void flatten(const node_view_t& node, std::vector<std::uint64_t>& path, flat_tree_t& out)
{
    const call_path_tree_t& tree = *node.tree;
    // The children of a node have consecutive indexes, so the first index and the count describe
    // them all.
    const auto first = tree.first_child(node.index);
    for (auto child = first; child < first + tree.child_count(node.index); ++child) {
        const node_view_t view{&tree, child};
        path.push_back(tree.uid(child));
        out[path] = {view.self_values(), view.total_values(), view.height()};
        flatten(view, path, out);
        // The path is shared by the whole recursion and must be back at the parent before the next
        // sibling is added.
        path.pop_back();
    }
}

flat_tree_t flatten(const call_paths_t& call_paths)
{
    flat_tree_t out;
    std::vector<std::uint64_t> path;
    for (const auto& [thread, tree] : call_paths.threads) {
        // Replaces the path with a single element, the thread's uid, so equal stacks in different
        // threads keep separate keys.
        path.assign(1, thread);
        const node_view_t node = test::top(tree);
        out[path] = {node.self_values(), node.total_values(), node.height()};
        flatten(node, path, out);
    }
    return out;
}

TEST_F(backtrace_call_paths_test, tables_built_side_by_side_equal_those_built_one_thread_after_another)
{
    // Forty threads under two machines, eight of them under both, stacks of up to five frames
    // from eleven functions, and a thread outside the filter whose last sample is in code
    // without a symbol.
    test::report_streams_t streams;
    // A fixed start makes the generated streams the same in each run, so a failure can be
    // repeated.
    std::uint64_t state = 12345;
    // A linear congruential generator that relies on 64-bit wraparound. The shift drops the low
    // bits, which repeat with short periods in such a generator and would show up in the small
    // remainders taken here.
    const auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    for (std::uint64_t machine = 0; machine < 2; ++machine) {
        // Machine 0 gets threads 100 to 123 and machine 1 gets 132 to 155, so the two ranges do
        // not meet and there are 48 threads in all.
        for (std::uint64_t thread = 100 + machine * 32; thread < 100 + machine * 32 + 24; ++thread) {
            std::vector<report_stream_sample_t>& samples = streams[machine][thread];
            const std::uint64_t count = 1 + next(200);
            for (std::uint64_t i = 0; i < count; ++i) {
                std::vector<std::uint64_t> frames;
                // A function can be drawn more than once for a stack, so recursion occurs in the
                // data as well.
                for (std::uint64_t depth = 1 + next(5); depth > 0; --depth) {
                    frames.push_back(1 + next(11));
                }
                // The first column is at least 1, so each sample leaves a value, while the second
                // may be 0. A block ends after each fiftieth sample, so threads with more than 50
                // samples span several blocks.
                samples.push_back(at(static_cast<std::int64_t>(i), sample(0, frames, {{0, 1 + next(3)}, {1, next(7)}}),
                                     i % 50 == 49));
            }
        }
    }
    // Uid 12 gets no symbol, so a build without inlines fails as soon as thread 110 is selected.
    // The time 1000 puts this sample after the others of its thread, which end at 199 at the
    // latest.
    streams[0][110].push_back(at(1000, sample(0, {12, 1}, {{0, 1}})));
    auto report = open(streams);
    auto& metadata = report->contents->profile_metadata;
    metadata.add_column(backtrace_column_uid_t(0), "", "Periodic Samples");
    metadata.add_column(backtrace_column_uid_t(1), "", "Other");
    for (std::uint64_t uid = 1; uid <= 11; ++uid) {
        // Some functions are inlined into others, so that rows and leaves differ.
        const auto function = uid > 8 ? global_symbol_uid_t(uid - 8) : global_symbol_uid_t::unknown;
        metadata.add_symbol(global_symbol_uid_t(uid), function, "app", "f", "");
    }
    time_and_thread_filter_t filter;
    // The filter leaves out thread 110 for the comparisons that must succeed; this one takes it in
    // to provoke the failure in a worker.
    time_and_thread_filter_t every_thread;
    for (const auto& [machine, threads] : streams) {
        for (const auto& [thread, samples] : threads) {
            every_thread.selected_threads.insert(unique_thread_id_t(thread));
            if (thread != 110) {
                filter.selected_threads.insert(unique_thread_id_t(thread));
            }
        }
    }

    test::thread_per_task_executor_t four;
    simple_thread_executor_t serial(true);
    for (const bool use_inlines : {false, true}) {
        recording_progress_t one_progress;
        recording_progress_t many_progress;
        const call_paths_result_t one = report->get_call_paths(one_progress, never, filter, {1, use_inlines, &serial});
        const call_paths_result_t many = report->get_call_paths(many_progress, never, filter, {1, use_inlines, &four});
        ASSERT_TRUE(one.functions && one.call_paths && many.functions && many.call_paths);
        // The same rows in the same order, so that everything written from them is the same.
        using rows_t = std::vector<std::pair<global_symbol_uid_t, std::vector<counter_value_t>>>;
        // The rows are copied into vectors because comparing the tables directly need not reveal a
        // different order of iteration.
        const rows_t one_rows(one.functions->rows.begin(), one.functions->rows.end());
        EXPECT_EQ(rows_t(many.functions->rows.begin(), many.functions->rows.end()), one_rows) << use_inlines;
        EXPECT_EQ(many.functions->totals, one.functions->totals);
        // Uids 9, 10 and 11 are inlined into 1, 2 and 3. Their values join those rows when inlines
        // are off, which leaves 8 rows, and get their own when inlines are on.
        EXPECT_EQ(one_rows.size(), use_inlines ? 11U : 8U);
        EXPECT_EQ(flatten(*many.call_paths), flatten(*one.call_paths));
        EXPECT_EQ(many.call_paths->height, one.call_paths->height);
        // All 48 threads but 110.
        EXPECT_EQ(many.call_paths->threads.size(), 47U);
        EXPECT_FALSE(many.call_paths->threads.contains(110));
        // Progress must not depend on the order in which the workers finish.
        EXPECT_EQ(many_progress.steps, one_progress.steps);
        // Without an executor the tables are built as with the serial one.
        const call_paths_result_t none = report->get_call_paths(progress, never, filter, {1, use_inlines});
        EXPECT_EQ(rows_t(none.functions->rows.begin(), none.functions->rows.end()), one_rows);
        EXPECT_EQ(flatten(*none.call_paths), flatten(*one.call_paths));
    }

    // A failure in a worker's thread reaches the caller as it is; a cancelled build gives nothing.
    test::expect_assertion([&] { report->get_call_paths(progress, never, every_thread, {1, false, &four}); },
                           "Missing symbol definition in report metadata");
    cancellation_predicate_t cancelled;
    cancelled.cancel();
    // Cancelling must also end a build with workers without a result.
    const call_paths_result_t stopped = report->get_call_paths(progress, cancelled, filter, {1, false, &four});
    EXPECT_FALSE(stopped.functions || stopped.call_paths);
}

/// Columns: 0 metric sample count, 1 a counter, 2 a nesting counter, 3 a strobed sampling
/// counter (threshold 50), 4 discarded, 5 strobe samples, 6 nested calls.
class metric_attribution_test : public backtrace_call_paths_test {
protected:
    static constexpr std::uint64_t inlined = 4; // code of a inlined into it

    // Samples of classification 3 go through the rules for runs, nesting and strobes. The one of
    // classification 0, at time 9, adds its value as it stands.
    void SetUp() override
    {
        const std::int64_t negative = -5;
        // Odd times in one block, even ones in another, so only a merged read keeps the runs.
        report = open({{0,
                        {{1,
                          {at(1, sample(3, {a, main_uid}, {{0, 1}, {1, 10}})),
                           at(3, sample(3, {a, main_uid}, {{0, 1}, {1, 5}, {2, 2}})),
                           at(5, sample(3, {a, main_uid}, {{0, 1}, {3, 60}})),
                           at(7, sample(3, {a, main_uid}, {{0, 1}, {1, negative}})),
                           at(9, sample(0, {b, main_uid}, {{1, 4}}), true),
                           at(2, sample(3, {inlined, main_uid}, {{0, 1}, {1, 20}})),
                           at(4, sample(3, {a, main_uid}, {{0, 1}, {1, 7}, {2, 1}})),
                           at(6, sample(3, {a, main_uid}, {{0, 1}})),
                           at(8, sample(3, {a, main_uid}, {}))}}}}});
        auto& contents = *report->contents;
        auto& metadata = contents.profile_metadata;
        // Column uids equal their positions in the expected rows, so the third number of a row
        // belongs to column 2.
        for (std::uint64_t i = 0; i < 7; ++i) {
            metadata.add_column(backtrace_column_uid_t(i), "", "column");
        }
        metadata.metric_sample_counter_uid = backtrace_column_uid_t(0);
        metadata.nesting_counter_columns.insert(backtrace_column_uid_t(2));
        contents.strobe_thresholds.emplace(backtrace_column_uid_t(3), 50);
        // No sample carries columns 4 to 6. The report fills them itself, counting the samples it
        // did not attribute.
        contents.discarded_metrics_column = backtrace_column_uid_t(4);
        contents.strobe_samples_column = backtrace_column_uid_t(5);
        contents.nested_calls_count_column = backtrace_column_uid_t(6);
        metadata.add_symbol(global_symbol_uid_t(a), global_symbol_uid_t::unknown, "app", "a", "");
        // Decides the outcome of the sample at time 2: without inlines it counts as a and
        // continues the run, with inlines it interrupts it.
        metadata.add_symbol(global_symbol_uid_t(inlined), global_symbol_uid_t(a), "app", "a", "helper");
        metadata.add_symbol(global_symbol_uid_t(b), global_symbol_uid_t::unknown, "app", "b", "");
        metadata.add_symbol(global_symbol_uid_t(main_uid), global_symbol_uid_t::unknown, "app", "main", "");
    }

    std::unique_ptr<backtrace_report_t> report;
};

TEST_F(metric_attribution_test, runs_strobes_and_nesting_decide_what_metric_samples_add)
{
    struct case_t {
        const char* what;
        bool use_inlines;
        std::vector<counter_value_t> totals;
        std::vector<counter_value_t> a_row;
    };
    // Column 0 counts samples 1 to 4 in both cases. Without inlines, counter 1 gets 20 from sample
    // 2, 7 from sample 4 and 4 from the periodic one, which makes 31, of which a has 27. With
    // inlines sample 2 is discarded too, leaving 7 + 4 = 11. Sample 3 then counts as the start of
    // a run and not as a nested call, so column 6 falls to 0 while column 4 rises to 3.
    const std::vector<case_t> cases = {
        // 1 starts a run (discarded); 2 continues it through its function; 3 nests too deep;
        // 4 is attributed; 5 to 8 are strobe samples (over threshold, count only, negative,
        // no pairs); 9 is periodic.
        {"functions", false, {4, 31, 1, 0, 1, 4, 1}, {4, 27, 1, 0, 1, 4, 1}},
        // The inlined code is a function of its own: 1, 2 and 3 each start a run.
        {"inlines", true, {4, 11, 1, 0, 3, 4, 0}, {3, 7, 1, 0, 2, 4, 0}},
    };
    for (const auto& c : cases) {
        // Both cases query one report, so the choice about inlines belongs to the call and leaves
        // nothing behind for the next.
        const call_paths_result_t result = report->get_call_paths(progress, never, threads({1}), {1, c.use_inlines});
        ASSERT_TRUE(result.functions) << c.what;
        EXPECT_EQ(result.functions->totals, c.totals) << c.what;
        EXPECT_EQ(row_of(*result.functions, a), c.a_row) << c.what;
        // The row is as wide as the column list, with zeros where b has no values. It is the same
        // in both cases because b has no inlined code and its sample is periodic.
        EXPECT_EQ(row_of(*result.functions, b), (std::vector<counter_value_t>{0, 4, 0, 0, 0, 0, 0})) << c.what;
    }
}

}
}
