/*
 * Runs tasks on several threads through the ordered task runner and takes their results in task
 * order. The tests cover order within a group, the limit a window sets on how far workers run
 * ahead, and a task that throws. Each runner is declared after the executor and the data its tasks
 * use, so it is destroyed before them.
 */
#include "analysis/report/ordered_task_runner.hpp"

#include "core/executor_interface.hpp"
#include "core/simple_thread_executor.hpp"

#include "test_support/thread_per_task_executor.hpp"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::analysis::report {
namespace {

std::vector<std::vector<std::size_t>> one_task_each(std::size_t count)
{
    std::vector<std::vector<std::size_t>> groups(count);
    for (std::size_t i = 0; i < count; ++i) {
        groups[i].push_back(i);
    }
    return groups;
}

TEST(ordered_task_runner, results_come_in_task_order_and_groups_run_in_order)
{
    test::thread_per_task_executor_t four;
    // Has no lock: only tasks 1 and 4 write to it, one after the other in one group, and it is
    // read after both results are taken.
    std::vector<int> order_within_group;
    const auto run = [&](std::size_t task) {
        if (task == 1 || task == 4) {
            order_within_group.push_back(static_cast<int>(task));
        }
        return task * 10;
    };
    // Tasks 1 and 4 form one group; it runs them one after another.
    ordered_task_runner_t<std::size_t> runner({{0}, {1, 4}, {2}, {3}, {5}}, run, &four);
    for (std::size_t task = 0; task < 6; ++task) {
        EXPECT_EQ(runner.take(task), task * 10);
    }
    EXPECT_EQ(order_within_group, (std::vector<int>{1, 4}));
}

TEST(ordered_task_runner, a_window_keeps_workers_near_the_results_taken)
{
    test::thread_per_task_executor_t four;
    constexpr std::size_t window = 3;
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> farthest_ahead{0};
    const auto run = [&](std::size_t task) {
        // With 3 results taken, task 5 is 2 ahead. std::min keeps the unsigned subtraction from
        // wrapping below zero.
        const std::size_t ahead = task - std::min(task, taken.load());
        std::size_t seen = farthest_ahead.load();
        // Raises the shared maximum. A failed exchange reloads seen, and the loop ends once the
        // stored value is at least as large.
        while (ahead > seen && !farthest_ahead.compare_exchange_weak(seen, ahead)) {
        }
        return task;
    };
    ordered_task_runner_t<std::size_t> runner(one_task_each(200), run, &four, window);
    for (std::size_t task = 0; task < 200; ++task) {
        if (task % 16 == 0) {
            // Give the workers time to run ahead as far as they may.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(runner.take(task), task);
        // Stored only after take returns, so during take(task) the workers see at most task here.
        taken = task + 1;
    }
    // A task starts at most window groups past the one being taken.
    EXPECT_LE(farthest_ahead.load(), window);
    // Shows that workers did run ahead; a purely serial run would meet the upper limit trivially.
    EXPECT_GE(farthest_ahead.load(), 1U);
}

TEST(ordered_task_runner, a_failed_task_is_thrown_by_take_and_stopping_early_waits_for_workers)
{
    test::thread_per_task_executor_t four;
    const auto run = [](std::size_t task) -> std::size_t {
        if (task == 2) {
            throw std::runtime_error("task 2 failed");
        }
        return task;
    };
    for (const std::size_t window : {std::size_t{0}, std::size_t{2}}) {
        ordered_task_runner_t<std::size_t> runner(one_task_each(50), run, &four, window);
        EXPECT_EQ(runner.take(0), 0U);
        EXPECT_EQ(runner.take(1), 1U);
        EXPECT_THROW(runner.take(2), std::runtime_error);
        // The failure stays with task 2; task 3 is in another group and still delivers its result.
        EXPECT_EQ(runner.take(3), 3U);
        // The rest are left untaken: the runner's end stops the workers, held back or not.
    }
}

}
}
