/*
 * Checks executor_interface_t::submit, which turns a function and its arguments into a task, hands
 * it to dispatch together with the cancellation predicate, and returns a future for the result.
 * The executor used here only stores what dispatch receives, so a test can look at the state
 * between submit and run, run the tasks by hand, or destroy them unrun.
 */
#include "core/executor_interface.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

/// Keeps dispatched tasks so a test decides when (and whether) they run.
class holding_executor_t final : public executor_interface_t {
public:
    void dispatch(cancellation_predicate_t& predicate, std::unique_ptr<executor_task_t> task) override
    {
        // Only the address is kept, so the predicate must outlive run_all. Both vectors grow
        // together: predicate i belongs to task i.
        predicates.push_back(&predicate);
        tasks.push_back(std::move(task));
    }
    std::size_t concurrency() const noexcept override { return 1; }
    void run_all()
    {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            // Moved out so that the task, with the arguments it holds, is destroyed at the end of
            // this pass. Going by index also keeps the loop valid if a task dispatches another
            // one.
            auto task = std::move(tasks[i]);
            task->run(*predicates[i]);
        }
        tasks.clear();
        predicates.clear();
    }
    std::vector<std::unique_ptr<executor_task_t>> tasks;
    std::vector<cancellation_predicate_t*> predicates;
};

int scale(cancellation_predicate_t& predicate, int value, const std::string& text)
{
    return predicate() ? -1 : value * static_cast<int>(text.size());
}

TEST(executor_interface_test, function_runs_with_the_dispatched_predicate_and_its_arguments)
{
    holding_executor_t executor;
    cancellation_predicate_t running;
    cancellation_predicate_t cancelled;
    cancelled.cancel();

    auto first = executor.submit(running, scale, 3, std::string("abcd"));
    auto second = executor.submit(cancelled, scale, 3, std::string("abcd"));
    ASSERT_EQ(executor.tasks.size(), 2u);
    EXPECT_EQ(executor.predicates[0], &running);
    EXPECT_EQ(executor.predicates[1], &cancelled);
    // Nothing has run yet, and a zero wait returns at once instead of blocking on a task that only
    // run_all can start.
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    executor.run_all();
    // 3 times the 4 characters of "abcd"; the cancelled call sees its own predicate and gives -1.
    EXPECT_EQ(first.get(), 12);
    EXPECT_EQ(second.get(), -1);
}

TEST(executor_interface_test, reference_wrappers_refer_to_the_callers_objects)
{
    holding_executor_t executor;
    cancellation_predicate_t predicate;
    std::vector<int> target;
    const int addend = 7;

    auto future = executor.submit(
        predicate,
        [](cancellation_predicate_t&, std::vector<int>& out, const int& value) { out.push_back(value); },
        std::ref(target), std::cref(addend));
    // Submitting must not run the function. The 7 later arrives in the caller's vector, which a
    // copy made by submit would have kept to itself.
    EXPECT_TRUE(target.empty());
    executor.run_all();
    future.get();
    EXPECT_EQ(target, std::vector<int>{7});
}

TEST(executor_interface_test, plain_arguments_are_copies_that_the_task_owns)
{
    holding_executor_t executor;
    cancellation_predicate_t predicate;
    auto shared = std::make_shared<int>(5);
    std::string text = "before";

    // The function takes the unique_ptr by value, so it has to be moved into the task and moved
    // out again for the call.
    auto future = executor.submit(
        predicate,
        [](cancellation_predicate_t&, const std::shared_ptr<int>& p, std::string s, std::unique_ptr<int> owned) {
            return *p + static_cast<int>(s.size()) + *owned;
        },
        shared, text, std::make_unique<int>(100));
    text = "changed after submit";
    EXPECT_EQ(shared.use_count(), 2) << "the task holds its own copy of the shared pointer";

    executor.run_all();
    // The 6 is the length of "before", the text as it was when submitted.
    EXPECT_EQ(future.get(), 5 + 6 + 100);
    EXPECT_EQ(shared.use_count(), 1) << "destroying the task releases the copy";
}

TEST(executor_interface_test, task_destroyed_without_running_breaks_the_promise)
{
    holding_executor_t executor;
    cancellation_predicate_t predicate;
    bool ran = false;
    auto future = executor.submit(predicate, [](cancellation_predicate_t&, bool& flag) { flag = true; }, std::ref(ran));
    // Destroys the promise unfulfilled, which is what makes get throw instead of waiting forever.
    executor.tasks.clear();
    try {
        future.get();
        FAIL() << "expected std::future_error";
    }
    catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::make_error_code(std::future_errc::broken_promise));
    }
    EXPECT_FALSE(ran);
}

}
}
