/*
 * Checks that simple_thread_executor_t runs a submitted callable with a cancellation predicate and
 * hands its result or exception back through a future. Tests on the shared fixture run in both
 * modes: serialized, where the task runs inside submit, and threaded, where it runs on its own
 * thread. The remaining tests cover what holds in one mode only, such as two tasks overlapping or
 * a cancellation reaching a running task. Waits are bounded by a polling helper, so a task that
 * waits in vain ends with a failed check.
 */
#include "core/simple_thread_executor.hpp"

#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

/// Generous bound for waits that succeed at once unless the executor is broken.
constexpr auto patience = 20s;

/// Spins until the condition holds or patience runs out; returns whether it held.
template <typename Condition>
bool eventually(Condition condition)
{
    // The steady clock is not affected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The condition is tested before the deadline, so one that already holds returns true without
    // sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Each TEST_P runs once per parameter; the bool goes straight to the executor, where true means
// serialized.
class both_modes_test : public ::testing::TestWithParam<bool> {
protected:
    simple_thread_executor_t executor{GetParam()};
    cancellation_predicate_t predicate;
};

INSTANTIATE_TEST_SUITE_P(modes, both_modes_test, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "serialized" : "threaded"; });

TEST_P(both_modes_test, result_comes_back_through_the_future)
{
    // The task receives the predicate first and then the extra arguments, here 6 and 7.
    auto future = executor.submit(predicate, [](cancellation_predicate_t&, int a, int b) { return a * b; }, 6, 7);
    EXPECT_EQ(future.get(), 42);
}

TEST_P(both_modes_test, throwing_task_delivers_its_exception_only_through_the_future)
{
    std::future<std::string> future;
    // In serialized mode the task has already thrown by the time submit returns, so this checks
    // that the exception was stored and did not escape to the caller.
    ASSERT_NO_THROW(future = executor.submit(predicate, [](cancellation_predicate_t&) -> std::string {
        throw codec_exception_t(codec_error_t::invalid_captured_xml, "captured.xml could not be parsed");
    }));
    try {
        future.get();
        FAIL() << "expected codec_exception_t";
    }
    catch (const codec_exception_t& e) {
        // The exception must arrive with its own type and code. The expected text comes from a
        // second exception built the same way, so the test does not depend on how what() words it.
        EXPECT_EQ(e.code(), make_error_code(codec_error_t::invalid_captured_xml));
        EXPECT_EQ(std::string(e.what()),
                  codec_exception_t(codec_error_t::invalid_captured_xml, "captured.xml could not be parsed").what());
    }
}

TEST_P(both_modes_test, task_sees_a_cancellation_made_before_it_started)
{
    // Cancelling does not keep the task from being run: it still starts, sees the flag set and
    // returns true.
    predicate.cancel();
    auto future = executor.submit(predicate, [](cancellation_predicate_t& p) { return p(); });
    EXPECT_TRUE(future.get());
}

TEST_P(both_modes_test, task_and_its_copies_are_released_after_running)
{
    auto shared = std::make_shared<int>(1);
    auto future = executor.submit(predicate, [](cancellation_predicate_t&, std::shared_ptr<int> p) { return *p; }, shared);
    EXPECT_EQ(future.get(), 1);
    // In threaded mode the result can be ready before the worker has destroyed its copies, so the
    // count is polled. It is 1 once only the local pointer is left.
    EXPECT_TRUE(eventually([&] { return shared.use_count() == 1; }));
}

TEST(simple_thread_executor_test, serialized_submit_runs_on_the_calling_thread_before_returning)
{
    simple_thread_executor_t executor(true);
    cancellation_predicate_t predicate;
    auto future = executor.submit(predicate, [](cancellation_predicate_t&) { return std::this_thread::get_id(); });
    // A zero wait also rules out a deferred task, which would report deferred instead of ready.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::this_thread::get_id());
}

TEST(simple_thread_executor_test, threaded_tasks_run_at_the_same_time_on_their_own_threads)
{
    simple_thread_executor_t executor(false);
    cancellation_predicate_t predicate;
    std::atomic<int> arrived{0};
    // Each task waits for the other: run one after the other, neither would see two arrivals.
    auto meet = [](cancellation_predicate_t&, std::atomic<int>& count) {
        ++count;
        // The first task raises the count to 1 and waits; the second makes it 2 and releases both.
        // Run in sequence, the first would give up after the patience and return false.
        const bool met = eventually([&] { return count.load() == 2; });
        return std::pair(met, std::this_thread::get_id());
    };
    // An atomic cannot be copied, and both tasks must count on the same one, so it is passed by
    // reference.
    auto first = executor.submit(predicate, meet, std::ref(arrived));
    auto second = executor.submit(predicate, meet, std::ref(arrived));
    const auto [first_met, first_thread] = first.get();
    const auto [second_met, second_thread] = second.get();
    EXPECT_TRUE(first_met);
    EXPECT_TRUE(second_met);
    EXPECT_NE(first_thread, second_thread);
    // The tasks must differ from the calling thread as well as from each other.
    EXPECT_NE(first_thread, std::this_thread::get_id());
}

TEST(simple_thread_executor_test, task_waiting_on_the_flag_stops_when_another_thread_cancels)
{
    simple_thread_executor_t executor(false);
    cancellation_predicate_t predicate;
    std::atomic<bool> started{false};
    int written_before_cancel = 0;  // plain int: the flag's ordering makes it visible
    auto future = executor.submit(
        predicate,
        [](cancellation_predicate_t& p, std::atomic<bool>& up, const int& value) {
            up = true;
            // Gives up with -1 if no cancellation arrives, so the get below fails the comparison
            // instead of blocking forever.
            if (!eventually([&] { return p(); })) {
                return -1;
            }
            return value;
        },
        std::ref(started), std::cref(written_before_cancel));
    // Makes sure the task is running before the flag is set; otherwise this would only repeat the
    // case of a cancellation made before the start.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout) << "the task must wait for cancellation";
    // Must come before cancel(). The task reads the value only after it has seen the flag, so with
    // the two lines swapped it could read while this thread writes.
    written_before_cancel = 1234;
    predicate.cancel();
    // A result of 0 would mean that the flag became visible without the write made before it.
    EXPECT_EQ(future.get(), 1234);
    EXPECT_TRUE(predicate()) << "the flag is never reset";
}

TEST(simple_thread_executor_test, fresh_predicate_is_not_cancelled)
{
    cancellation_predicate_t predicate;
    EXPECT_FALSE(predicate());
}

}
}
