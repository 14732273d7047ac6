#include "utils/write_call_paths_csv.hpp"

#include "analysis/report/call_path_arena.hpp"
#include "analysis/report/call_stack_to_rows.hpp"
#include "utils/csv_cell_writers.hpp"
#include "utils/sort_children.hpp"

#include "cell_text.hpp"
#include "report_doubles.hpp"

#include "core/executor_interface.hpp"
#include "core/simple_thread_executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

namespace corvane {
namespace {

using analysis::report::call_path_arena_t;
using analysis::report::call_path_tree_t;
using analysis::report::call_paths_t;
using test::fake_backtrace_report_t;

/// Runs each task on a thread of its own, so that texts are made side by side whatever the
/// machine running the test has.
class thread_per_task_executor_t final : public executor_interface_t {
public:
    void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) override
    {
        std::thread(run_executor_task, std::ref(predicate), std::move(task)).detach();
    }
    std::size_t concurrency() const noexcept override { return 4; }
};

std::string csv_of(const call_paths_t& paths, const fake_backtrace_report_t& report, executor_interface_t* executor)
{
    std::ostringstream out;
    const std::vector<counter_value_t> totals = {1000, 1000};
    trelvis::write_call_paths_csv(out, &paths, report.metadata, report, totals, [](std::uint64_t) { return true; },
                                  executor);
    return out.str();
}

// Small trees are made by tasks, a tree too large for one is made by the writer in pieces:
// the file is the same either way, and with every tree in its place.
TEST(write_call_paths_csv, text_made_side_by_side_is_the_text_made_in_turn)
{
    fake_backtrace_report_t report;
    report.columns = {{"", "Samples", true}, {"Counters", "Cycles", true}, {"Metrics", "% Samples", true}};
    constexpr std::uint64_t functions = 40;
    for (std::uint64_t uid = 1; uid <= functions; ++uid) {
        report.metadata.add_symbol(analysis::profile::global_symbol_uid_t(uid), analysis::profile::global_symbol_uid_t::unknown,
                                   "lib.so", "f" + std::to_string(uid), "");
    }
    call_paths_t paths;
    std::uint64_t state = 99;
    const auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    std::size_t nodes = 0;
    for (std::uint64_t thread = 1; thread <= 30; ++thread) {
        call_path_arena_t arena(2);
        // Thread 7 holds more than 20,000 nodes: three levels under 30 callers.
        const std::uint64_t samples = thread == 7 ? 60'000 : 1 + next(200);
        for (std::uint64_t s = 0; s < samples; ++s) {
            call_path_tree_t::index_t node = call_path_tree_t::thread_node;
            const std::uint64_t depth = thread == 7 ? 4 : 1 + next(5);
            for (std::uint64_t d = 0; d < depth; ++d) {
                node = arena.child_of(node, 1 + next(functions));
            }
            arena.self_values(node)[0] += 1;
            arena.self_values(node)[1] += next(1000);
        }
        call_path_tree_t& tree = paths.threads[thread * 11] = arena.build();
        tree.compute_totals(2);
        trelvis::sort_children(tree, true, 0, trelvis::signed_counter_value_greater);
        nodes += tree.size() - 1;
    }
    ASSERT_GT(paths.threads.at(77).size(), 20'000U);

    const std::string in_turn = csv_of(paths, report, nullptr);
    thread_per_task_executor_t four;
    EXPECT_EQ(csv_of(paths, report, &four), in_turn);
    simple_thread_executor_t serial(true);
    EXPECT_EQ(csv_of(paths, report, &serial), in_turn);
    // A header, a line per thread and a line per node.
    EXPECT_EQ(static_cast<std::size_t>(std::count(in_turn.begin(), in_turn.end(), '\n')), 1 + paths.threads.size() + nodes);
    EXPECT_NE(in_turn.find("\nThread UID: 77\n"), std::string::npos);
    EXPECT_LT(in_turn.find("\nThread UID: 77\n"), in_turn.find("\nThread UID: 88\n"));
}

// Each function's fields are quoted once and kept by uid: with more functions than are kept at
// once, and names long enough to fill what is kept many times over, every line still names its
// own function, as the metadata gives it (unknown uids, missing names, quotes, inlined names).
TEST(write_call_paths_csv, every_line_names_its_own_function_however_many_there_are)
{
    fake_backtrace_report_t report;
    report.columns = {{"", "Samples", true}, {"Metrics", "% Samples", true}};
    constexpr std::uint64_t functions = 5000;
    for (std::uint64_t uid = 1; uid <= functions; ++uid) {
        const std::string name = std::string(150 + uid % 97, static_cast<char>('a' + uid % 26)) + "\"q\"" + std::to_string(uid);
        report.metadata.add_symbol(analysis::profile::global_symbol_uid_t(uid), analysis::profile::global_symbol_uid_t::unknown,
                                   "lib" + std::to_string(uid % 7) + ".so", name, uid % 3 == 0 ? "inl" + std::to_string(uid) : "");
    }
    // An image without a symbol name.
    report.metadata.add_symbol(analysis::profile::global_symbol_uid_t(functions + 1),
                               analysis::profile::global_symbol_uid_t::unknown, "libx.so", "", "");
    call_paths_t paths;
    std::uint64_t state = 7;
    const auto next = [&](std::uint64_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % bound;
    };
    for (std::uint64_t thread = 1; thread <= 6; ++thread) {
        call_path_arena_t arena(1);
        for (int s = 0; s < 3000; ++s) {
            call_path_tree_t::index_t node = call_path_tree_t::thread_node;
            for (std::uint64_t d = 0, depth = 1 + next(4); d < depth; ++d) {
                // 0 is the unknown function.
                node = arena.child_of(node, next(functions + 2));
            }
            arena.self_values(node)[0] += 1;
        }
        call_path_tree_t& tree = paths.threads[thread] = arena.build();
        tree.compute_totals(1);
        trelvis::sort_children(tree, true, 0, trelvis::signed_counter_value_greater);
    }

    // The lines as the rows and their labels give them, each made afresh.
    const std::vector<counter_value_t> totals = {1000, 1000};
    std::string expected;
    for (const analysis::report::thread_call_paths_t& thread : analysis::report::call_stack_to_rows(paths, report.metadata)) {
        expected += "Thread UID: " + std::to_string(thread.thread_uid) + "\n";
        for (const analysis::report::call_path_row_t& row : thread.rows) {
            for (std::uint64_t column = 0; column < report.columns.size(); ++column) {
                expected += trelvis::cell_text(report.get_value(column, totals, row.total), "0") + ",";
                expected += trelvis::cell_text(report.get_value(column, totals, row.self), "0") + ",";
            }
            const auto uid = static_cast<std::uint64_t>(row.labels.uid);
            expected += (uid == 0 ? std::string("unknown") : std::to_string(uid)) + std::string(row.depth + 2, ',');
            trelvis::append_csv_location(expected, row.labels);
            expected += "\n";
        }
    }
    EXPECT_NE(expected.find(",\"<Unknown image>\",\"<Unknown code>\","), std::string::npos);
    EXPECT_NE(expected.find(",\"libx.so\",\"<Unknown code in libx.so>\","), std::string::npos);
    ASSERT_GT(expected.size(), std::size_t{4} << 20);

    thread_per_task_executor_t four;
    for (executor_interface_t* executor : {static_cast<executor_interface_t*>(nullptr), static_cast<executor_interface_t*>(&four)}) {
        const std::string csv = csv_of(paths, report, executor);
        const std::size_t header_end = csv.find('\n') + 1;
        ASSERT_GT(header_end, 0U);
        EXPECT_TRUE(csv.compare(header_end, std::string::npos, expected) == 0) << (executor != nullptr ? "side by side" : "in turn");
    }
}

}
}
