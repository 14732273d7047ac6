#include "utils/write_call_paths_csv.hpp"

#include "analysis/report/call_path_arena.hpp"
#include "utils/sort_children.hpp"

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

}
}
