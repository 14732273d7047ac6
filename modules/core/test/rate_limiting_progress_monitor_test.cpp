/*
 * Drives a progress monitor with a clock moved by hand and compares the exact events its consumer
 * receives. The monitor reads the time through a pointer to a test variable, and the recording
 * consumer turns each event into a line that a test takes out, so each check sees only what is
 * new. update_step names the step and leads to "progress" lines, while update reports within the
 * current step and leads to "continued" lines. Entering the last step, or destroying the monitor
 * in a middle one, closes the step first and then the run.
 */
#include "core/rate_limiting_progress_monitor.hpp"

#include "core/simple_progress_step.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr std::uint64_t ms = 1000000;
constexpr std::uint64_t second = 1000000000;

/// Time stands still until the test moves it.
struct manual_clock_t {
    // A pointer rather than a value, so every copy of the clock follows the same variable.
    const std::uint64_t* now;
    std::uint64_t operator()() const noexcept { return *now; }
};

/// Records every consumer event as one line of text.
template <typename S>
class recording_consumer_t final : public abstract_progress_monitor_consumer_t<S> {
public:
    void on_progress(S step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                     std::uint64_t elapsed) override
    {
        // The numbers are step, percent, done, total and elapsed nanoseconds: "progress 1 10 1 10
        // 3000000000" is step 1 at 10 percent, 1 of 10, after three seconds.
        record() << "progress " << +static_cast<int>(step) << ' ' << percent << ' ' << done << ' ' << total << ' '
                 << elapsed;
    }
    void on_progress_continued(S step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                               std::uint64_t elapsed) override
    {
        record() << "continued " << +static_cast<int>(step) << ' ' << percent << ' ' << done << ' ' << total << ' '
                 << elapsed;
    }
    void on_step_finished(S step, std::uint64_t elapsed) override
    {
        record() << "step_finished " << static_cast<int>(step) << ' ' << elapsed;
    }
    void on_finished(std::uint64_t elapsed) override
    {
        // Throws before anything is recorded, so a failed event leaves no line.
        if (throw_on_finished) {
            throw std::runtime_error("consumer failed");
        }
        record() << "finished " << elapsed;
    }

    /// The events since the last call.
    std::vector<std::string> take()
    {
        // Hands over the lines and empties the store. Tests also call this just to discard events
        // they do not check.
        std::vector<std::string> result;
        for (auto& e : events_) {
            result.push_back(e.str());
        }
        events_.clear();
        return result;
    }

    bool throw_on_finished = false;

private:
    // The reference is good only until the next event, which may move the streams as the vector
    // grows; each caller uses it within one statement.
    std::ostringstream& record() { return events_.emplace_back(); }
    std::vector<std::ostringstream> events_;
};

using lines_t = std::vector<std::string>;
using simple_consumer_t = recording_consumer_t<simple_progress_step_t>;
using simple_monitor_t = rate_limiting_progress_monitor_t<simple_progress_step_t, simple_progress_step_t::start,
                                                          simple_progress_step_t::done, simple_consumer_t&, 1,
                                                          manual_clock_t>;

// With a fixed underlying type the enum can hold any number without naming it, so a test can pass
// through several middle steps between 0 and 8.
enum class fine_step_t : std::uint32_t {};
using fine_consumer_t = recording_consumer_t<fine_step_t>;
using fine_monitor_t =
    rate_limiting_progress_monitor_t<fine_step_t, fine_step_t{0}, fine_step_t{8}, fine_consumer_t&, 1, manual_clock_t>;

class rate_limiting_progress_monitor_test : public ::testing::Test {
protected:
    // Starts at 1000 seconds instead of zero, so a time reported without subtracting its starting
    // point would show up in the lines.
    std::uint64_t now = 1000 * second;
    simple_consumer_t consumer;
    manual_clock_t clock{&now};
};

constexpr auto start = simple_progress_step_t::start;
constexpr auto active = simple_progress_step_t::active;
constexpr auto done = simple_progress_step_t::done;

TEST_F(rate_limiting_progress_monitor_test, step_changes_and_new_percentages_are_forwarded_at_once)
{
    simple_monitor_t monitor(consumer, clock);
    now += 3 * second;
    // The percentage is still 0, so it is the change of step that gets this call forwarded. The
    // next one goes out because 1 of 10 is a new percentage, though no time has passed.
    monitor.update_step(active, 0, 10);
    EXPECT_EQ(consumer.take(), lines_t{"progress 1 0 0 10 3000000000"}) << "elapsed counts from construction";

    monitor.update_step(active, 1, 10);
    EXPECT_EQ(consumer.take(), lines_t{"progress 1 10 1 10 3000000000"});
    monitor.update_step(active, 1, 10);
    EXPECT_EQ(consumer.take(), lines_t{});
}

TEST_F(rate_limiting_progress_monitor_test, unchanged_percentage_waits_for_more_than_a_second_since_the_last_call)
{
    simple_monitor_t monitor(consumer, clock);
    monitor.update_step(active, 0, 100);
    consumer.take();

    // Each call is measured from the previous one, not from the last forwarded event.
    for (int i = 0; i < 5; ++i) {
        // The five gaps add up to 4.995 seconds, but none reaches a second by itself, and each
        // silent call restarts the measuring.
        now += 999 * ms;
        monitor.update_step(active, 0, 100);
    }
    EXPECT_EQ(consumer.take(), lines_t{});
    // A gap of exactly 1,000,000,000 ns is enough. The elapsed time is 4.995 + 1 = 5.995 seconds
    // since construction.
    now += second;
    monitor.update_step(active, 0, 100);
    EXPECT_EQ(consumer.take(), lines_t{"progress 1 0 0 100 5995000000"});

    now += second - 1;
    monitor.update(0, 100);
    EXPECT_EQ(consumer.take(), lines_t{}) << "999,999,999 ns is not above the interval";
    // The elapsed time is 999,999,999 + 1,000,000,000 ns, both since the last update_step.
    now += second;
    monitor.update(0, 100);
    EXPECT_EQ(consumer.take(), lines_t{"continued 1 0 0 100 1999999999"})
        << "continued elapsed counts from the last update_step";
}

TEST_F(rate_limiting_progress_monitor_test, update_compares_with_the_percentage_that_update_step_reset)
{
    simple_monitor_t monitor(consumer, clock);
    monitor.update_step(active, 0, 10);
    consumer.take();
    now += 10 * ms;
    monitor.update(5, 10);
    EXPECT_EQ(consumer.take(), lines_t{"continued 1 50 5 10 10000000"});
    monitor.update(5, 10);
    EXPECT_EQ(consumer.take(), lines_t{});

    // Forwarded although update has just reported 50 percent: update_step compares with its own
    // last percentage, which was 0.
    monitor.update_step(active, 5, 10);
    EXPECT_EQ(consumer.take(), lines_t{"progress 1 50 5 10 10000000"});
    // Had the 50 percent from the earlier update been kept, 0 would count as a change and be
    // forwarded.
    monitor.update(0, 10);
    EXPECT_EQ(consumer.take(), lines_t{}) << "update_step resets the update percentage to 0";
    monitor.update(0, 0);
    EXPECT_EQ(consumer.take(), lines_t{}) << "total 0 gives percent 0";
}

TEST_F(rate_limiting_progress_monitor_test, entering_the_last_step_finishes_the_step_and_the_run)
{
    {
        simple_monitor_t monitor(consumer, clock);
        now += 2 * second;
        monitor.update_step(active, 0, 10);
        now += 5 * second;
        monitor.update_step(done, 10, 10);
        now += second;
        monitor.update(10, 10);
        // Discards everything up to here, so the check after the scope sees only what the
        // destructor sends.
        consumer.take();
    }
    EXPECT_EQ(consumer.take(), lines_t{}) << "the destructor has nothing left to close";

    simple_monitor_t monitor(consumer, clock);
    now += 2 * second;
    monitor.update_step(active, 0, 10);
    now += 5 * second;
    consumer.take();
    // Both times are 2 + 5 = 7 seconds, because the clock of the first middle step runs from
    // construction, not from the call that entered it.
    monitor.update_step(done, 10, 10);
    EXPECT_EQ(consumer.take(), (lines_t{"step_finished 1 7000000000", "finished 7000000000"}));
    monitor.update(3, 10);
    EXPECT_EQ(consumer.take(), lines_t{}) << "nothing is continued after the last step";
}

TEST_F(rate_limiting_progress_monitor_test, destroying_in_a_middle_step_closes_it)
{
    {
        simple_monitor_t monitor(consumer, clock);
        now += second;
        monitor.update_step(active, 1, 2);
        now += 4 * second;
        // Emptied before the scope ends, which leaves only the two closing events. Both count 1 +
        // 4 = 5 seconds from construction.
        consumer.take();
    }
    EXPECT_EQ(consumer.take(), (lines_t{"step_finished 1 5000000000", "finished 5000000000"}));
}

TEST_F(rate_limiting_progress_monitor_test, jumping_from_first_to_last_reports_nothing)
{
    {
        simple_monitor_t monitor(consumer, clock);
        monitor.update_step(start, 0, 0);
        now += 2 * second;
        // No middle step was ever entered, so there is none to close, and the run ends without a
        // "finished" line too.
        monitor.update_step(done, 1, 1);
    }
    EXPECT_EQ(consumer.take(), lines_t{});
}

TEST_F(rate_limiting_progress_monitor_test, consumer_failure_propagates_from_calls_but_not_from_the_destructor)
{
    consumer.throw_on_finished = true;
    {
        simple_monitor_t monitor(consumer, clock);
        monitor.update_step(active, 0, 1);
        // The monitor is destroyed right after this with the consumer still set to throw, so the
        // destructor is also tested after a failed finish.
        EXPECT_THROW(monitor.update_step(done, 1, 1), std::runtime_error);
    }
    {
        simple_monitor_t monitor(consumer, clock);
        monitor.update_step(active, 0, 1);
        // Leaving the scope must not throw though on_finished does.
    }
    // Getting here is the real check: an exception leaving a destructor that is noexcept by
    // default would end the process.
    SUCCEED();
}

TEST_F(rate_limiting_progress_monitor_test, middle_steps_each_start_their_own_clock)
{
    // Declared before the monitor, which keeps a reference to it and may still send events while
    // being destroyed.
    fine_consumer_t fine;
    fine_monitor_t monitor(fine, clock);
    now += second;
    monitor.update_step(fine_step_t{2}, 0, 4);
    now += 3 * second;
    // Step 2 closes at 1 + 3 = 4 seconds before step 3 is reported, and the clock of step 3 starts
    // at 0 here.
    monitor.update_step(fine_step_t{3}, 1, 4);
    // Leaving the first step does not restart the step clock: step 2 counts from construction.
    EXPECT_EQ(fine.take(), (lines_t{"progress 2 0 0 4 1000000000", "step_finished 2 4000000000",
                                    "progress 3 25 1 4 0"}));
    now += second / 2;
    monitor.update_step(fine_step_t{3}, 2, 4);
    EXPECT_EQ(fine.take(), lines_t{"progress 3 50 2 4 500000000"});
    now += second;
    // Step 3 lasted 0.5 + 1 = 1.5 seconds, while the whole run counts 1 + 3 + 0.5 + 1 = 5.5
    // seconds from construction.
    monitor.update_step(fine_step_t{8}, 4, 4);
    EXPECT_EQ(fine.take(), (lines_t{"step_finished 3 1500000000", "finished 5500000000"}));
}

TEST(progress_percent_test, percent_is_integer_and_never_divides_by_zero)
{
    struct case_t {
        std::uint64_t done, total, percent;
    };
    // Percentages are rounded down, so 2 of 3 is 66, and a total of zero gives 0 whatever the
    // count done.
    const case_t cases[] = {
        {0, 0, 0},
        {7, 0, 0},
        {1, 3, 33},
        {2, 3, 66},
        {10, 10, 100},
        // Counts whose product with 100 exceeds 64 bits still give the right percentage.
        {std::uint64_t{1} << 62, std::uint64_t{1} << 63, 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::progress_percent(c.done, c.total), c.percent) << c.done << '/' << c.total;
    }
}

}
}
