/*
 * Checks how a scope that holds submitted tasks ends when a guard watches them. One test lets a
 * task's error unwind the scope and expects the shared flag raised and the other task finished;
 * the other test takes both results first and expects the flag untouched. Tasks and guard share
 * one cancellation flag, declared outside the scope so that it can be read afterwards.
 */
#include "core/simple_thread_executor.hpp"
#include "core/task_wait_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace corvane {
namespace {

/// Runs until the flag is raised, then records that it ended.
int wait_for_cancellation(cancellation_predicate_t& cancelled, std::atomic<bool>& ended)
{
    while (!cancelled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ended = true;
    return 1;
}

TEST(task_wait_guard, an_error_leaving_the_scope_cancels_and_waits_for_the_other_task)
{
    simple_thread_executor_t executor(false);
    cancellation_predicate_t cancelled;
    std::atomic<bool> ended{false};
    try {
        auto failing = executor.submit(cancelled, [](cancellation_predicate_t&) -> int {
            throw std::runtime_error("task failed");
        });
        auto waiting = executor.submit(cancelled, wait_for_cancellation, std::ref(ended));
        // Declared after both tasks, so it is destroyed before them and can still reach them while
        // the error unwinds. Unless the flag is raised by then, the waiting task loops forever.
        task_wait_guard_t guard(cancelled);
        guard.watch(failing);
        guard.watch(waiting);
        failing.get();
        ADD_FAILURE() << "the failing task's error did not pass";
    }
    catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(ended);
}

TEST(task_wait_guard, consumed_tasks_leave_the_flag_alone)
{
    simple_thread_executor_t executor(false);
    cancellation_predicate_t cancelled;
    {
        auto first = executor.submit(cancelled, [](cancellation_predicate_t&) { return 1; });
        auto second = executor.submit(cancelled, [](cancellation_predicate_t&) { return 2; });
        task_wait_guard_t guard(cancelled);
        guard.watch(first);
        guard.watch(second);
        EXPECT_EQ(first.get() + second.get(), 3);
    }
    EXPECT_FALSE(cancelled());
}

}
}
