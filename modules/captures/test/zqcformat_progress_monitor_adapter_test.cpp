/*
 * Feeds zqcformat events into the adapter and compares what comes out on the generic side. Most
 * tests use the fixture, where a recording consumer turns each event into a line that take
 * returns. The last test puts the adapter between a rate-limiting monitor and a console monitor,
 * moves time by hand and compares the log lines.
 */
#include "captures/zqcformat_progress_monitor_adapter.hpp"

#include "core/assertion_failure.hpp"
#include "core/console_progress_monitor.hpp"
#include "core/rate_limiting_progress_monitor.hpp"
#include "test_support/recording_log_sink.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace corvane::captures {
namespace {

using zqcformat::capture::zqcformat_progress_step_t;
using lines_t = std::vector<std::string>;

// Elapsed times are in nanoseconds, so 2 * second is recorded as 2000000000.
constexpr std::uint64_t second = 1000000000;

/// Records the generic events as text, steps by name.
class recording_consumer_t final : public abstract_progress_monitor_consumer_t<generic_db_generation_progress_step_t> {
public:
    using step_t = generic_db_generation_progress_step_t;
    void on_progress(step_t step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                     std::uint64_t elapsed) override
    {
        record() << "progress " << step << ' ' << percent << ' ' << done << ' ' << total << ' ' << elapsed;
    }
    void on_progress_continued(step_t step, std::uint64_t percent, std::uint64_t done, std::uint64_t total,
                               std::uint64_t elapsed) override
    {
        record() << "continued " << step << ' ' << percent << ' ' << done << ' ' << total << ' ' << elapsed;
    }
    void on_step_finished(step_t step, std::uint64_t elapsed) override
    {
        record() << "step_finished " << step << ' ' << elapsed;
    }
    void on_finished(std::uint64_t elapsed) override { record() << "finished " << elapsed; }

    // Empties the record as well, so the next call returns only what has happened since.
    lines_t take()
    {
        lines_t result;
        for (auto& e : events_) {
            result.push_back(e.str());
        }
        events_.clear();
        return result;
    }

private:
    // Starts a new line for an event. The reference lasts only until the vector grows, so each
    // method writes its whole line in one statement.
    std::ostringstream& record() { return events_.emplace_back(); }
    std::vector<std::ostringstream> events_;
};

// Builds a step from its raw number, which also allows values that name no step.
zqcformat_progress_step_t step(std::uint32_t value)
{
    return zqcformat_progress_step_t{value};
}

class zqcformat_progress_monitor_adapter_test : public ::testing::Test {
protected:
    recording_consumer_t generic;
    // Declared after generic because it forwards to it: members are built in this order and
    // destroyed in reverse.
    zqcformat_progress_monitor_adapter_t adapter{generic};
};

// The raw numbers 0, 1, 7 and 8 are start, pass_one, pass_two and done. Percent, counts and times
// must come out exactly as they went in.
TEST_F(zqcformat_progress_monitor_adapter_test, steps_outside_indexing_pass_through_with_their_generic_number)
{
    adapter.on_progress(step(0), 0, 0, 0, 0);
    adapter.on_progress(step(1), 40, 4, 10, 2 * second);
    adapter.on_progress_continued(step(1), 50, 5, 10, 3);
    adapter.on_step_finished(step(1), 9);
    adapter.on_progress(step(7), 30, 3, 10, 5);
    adapter.on_progress_continued(step(7), 31, 31, 100, 6);
    adapter.on_step_finished(step(7), 7);
    adapter.on_progress(step(8), 100, 1, 1, 8);
    adapter.on_finished(11);
    EXPECT_EQ(generic.take(), (lines_t{
                                  "progress start 0 0 0 0",
                                  "progress pass_one 40 4 10 2000000000",
                                  "continued pass_one 50 5 10 3",
                                  "step_finished pass_one 9",
                                  "progress pass_two 30 3 10 5",
                                  "continued pass_two 31 31 100 6",
                                  "step_finished pass_two 7",
                                  "progress done 100 1 1 8",
                                  "finished 11",
                              }));
}

// The total grows by the longest time of each sub-step: 3 s from step 2, then 2 s from step 4, 1 s
// from step 5 and 4 ns from step 6, giving 6000000004. Step 3 never occurs, and neither the
// percentages nor the sum depend on it.
TEST_F(zqcformat_progress_monitor_adapter_test, indexing_sub_steps_fold_into_one_step_with_accumulated_time)
{
    adapter.on_progress(step(2), 50, 7, 9, 1 * second);
    adapter.on_progress(step(2), 100, 9, 9, 3 * second);
    // These 3 s were already counted by the progress event before, so the finish adds nothing.
    adapter.on_step_finished(step(2), 3 * second);
    adapter.on_progress(step(4), 0, 0, 5, 2 * second);
    adapter.on_step_finished(step(4), 2 * second);
    // A sub-step that finishes without any progress still adds its time, so the next event starts
    // from 6 s.
    adapter.on_step_finished(step(5), 1 * second);
    adapter.on_progress(step(6), 99, 99, 100, 1);
    adapter.on_progress(step(6), 100, 100, 100, 2);
    adapter.on_step_finished(step(6), 4);
    EXPECT_EQ(generic.take(), (lines_t{
                                  "progress indexing 10 0 5 1000000000",
                                  "progress indexing 20 0 5 3000000000",
                                  "progress indexing 40 2 5 5000000000",
                                  "progress indexing 99 4 5 6000000001",
                                  "progress indexing 100 4 5 6000000002",
                                  // Sub-steps before the last finish silently; the last carries all.
                                  "step_finished indexing 6000000004",
                              }));
}

// The 5 s of normal progress do not enter the continued sum, which goes from 1 s to 1 + 2 = 3 s.
// The percentages are 20 + 60 / 5 = 32 and 40 + 50 / 5 = 50.
TEST_F(zqcformat_progress_monitor_adapter_test, continued_progress_accumulates_its_own_time)
{
    adapter.on_progress(step(3), 0, 0, 1, 5 * second);
    adapter.on_progress_continued(step(3), 60, 6, 10, 1 * second);
    adapter.on_progress_continued(step(4), 50, 1, 2, 2 * second);
    EXPECT_EQ(generic.take(), (lines_t{
                                  "progress indexing 20 1 5 5000000000",
                                  "continued indexing 32 1 5 1000000000",
                                  "continued indexing 50 2 5 3000000000",
                              }));
}

TEST_F(zqcformat_progress_monitor_adapter_test, shorter_time_in_a_sub_step_never_lowers_the_total)
{
    // Continued progress is measured from the last step update, so it can shrink within a
    // sub-step; the accumulated time must neither drop nor wrap around.
    adapter.on_progress_continued(step(2), 10, 1, 10, 5);
    adapter.on_progress_continued(step(2), 20, 2, 10, 1);
    adapter.on_progress_continued(step(2), 30, 3, 10, 1);
    // Only the 2 ns beyond the earlier longest time of 5 are new, so the total becomes 7.
    adapter.on_progress_continued(step(2), 40, 4, 10, 7);
    EXPECT_EQ(generic.take(), (lines_t{
                                  "continued indexing 2 0 5 5",
                                  "continued indexing 4 0 5 5",
                                  "continued indexing 6 0 5 5",
                                  "continued indexing 8 0 5 7",
                              }));
}

// The bad values start at 9, directly after done, and go up to the largest 32-bit number.
TEST_F(zqcformat_progress_monitor_adapter_test, value_beyond_done_fails_and_leaves_the_state_alone)
{
    adapter.on_progress(step(2), 0, 0, 1, 10);
    // Drops the event of the valid call, so the empty comparison after the loop covers the failing
    // calls alone.
    generic.take();
    for (const auto bad : {9U, 100U, 0xFFFFFFFFU}) {
        try {
            adapter.on_progress(step(bad), 0, 0, 1, 1000);
            FAIL() << "expected assertion_failure_t";
        }
        catch (const assertion_failure_t& e) {
            EXPECT_STREQ(e.what(), "Invalid zqcformat_progress_step_t");
        }
        // The other two entry points must reject the value as well, not just on_progress.
        EXPECT_THROW(adapter.on_progress_continued(step(bad), 0, 0, 1, 1000), assertion_failure_t);
        EXPECT_THROW(adapter.on_step_finished(step(bad), 1000), assertion_failure_t);
    }
    EXPECT_EQ(generic.take(), lines_t{});
    // The total is 10 + 2 = 12, which shows that none of the rejected 1000 ns was added.
    adapter.on_progress(step(3), 0, 0, 1, 2);
    EXPECT_EQ(generic.take(), lines_t{"progress indexing 20 1 5 12"});
}

// Reads the time through a pointer, so changing the test's variable moves the clock that was
// handed to the monitor. The variable has to outlive the monitor.
struct manual_clock_t {
    const std::uint64_t* now;
    std::uint64_t operator()() const noexcept { return *now; }
};

TEST(zqcformat_progress_monitor_adapter_console_test, generation_progress_reads_as_generic_steps_in_a_verbose_run)
{
    // Installed before the monitors, so that their first lines are recorded too.
    const test::recording_log_sink_t sink;

    std::uint64_t now = 0;
    console_progress_monitor_t<generic_db_generation_progress_step_t> console("generate_db", "/captures/one");
    zqcformat_progress_monitor_adapter_t adapter(console);
    {
        // The inner block ends the monitor before the messages are compared, because its
        // destructor causes the last lines. The adapter and the console are declared outside and
        // outlive it.
        rate_limiting_progress_monitor_t<zqcformat_progress_step_t, zqcformat_progress_step_t::start,
                                         zqcformat_progress_step_t::done,
                                         abstract_progress_monitor_consumer_t<zqcformat_progress_step_t>&, 1,
                                         manual_clock_t>
            monitor(adapter, manual_clock_t{&now});
        now += second;
        monitor.update_step(zqcformat_progress_step_t::pass_one, 0, 2);
        now += second;
        monitor.update_step(zqcformat_progress_step_t::pass_one, 2, 2);
        // Raw steps 2 to 6 are the five indexing sub-steps. Each is reported as complete at once,
        // so the percentages climb from 20 to 100, and each lasts one second, which gives indexing
        // its 5 s.
        for (std::uint32_t s = 2; s <= 6; ++s) {
            now += second;
            monitor.update_step(step(s), 1, 1);
        }
        now += second;
        monitor.update_step(zqcformat_progress_step_t::pass_two, 0, 4000);
        now += 2 * second;
        // No step is named, so this continues pass_two: 3000 of 4000 is 75 percent, and 3000 in 2
        // s is 1500 a second, shown as 1k.
        monitor.update(3000, 4000);
        // Generation ends without entering done: the monitor closes pass two on destruction.
    }

    // The times add up to the whole run: 3 s for pass_one, counted from time 0 until indexing
    // begins, 5 s for indexing and 2 s for pass_two make 10 s. The start step gets no line of its
    // own.
    EXPECT_EQ(sink.messages(), (lines_t{
                              "Progress: pass_one: 0% (0/2), 0 / S",
                              "Progress: pass_one: 100% (2/2), 1 / S",
                              "    Total time in pass_one: 3.000000000",
                              "Progress: indexing: 20% (0/5), 0 / S",
                              "Progress: indexing: 40% (1/5), 1 / S",
                              "Progress: indexing: 60% (2/5), 1 / S",
                              "Progress: indexing: 80% (3/5), 1 / S",
                              "Progress: indexing: 100% (4/5), 1 / S",
                              "    Total time in indexing: 5.000000000",
                              "Progress: pass_two: 0% (0/4000), 0 / S",
                              "    75% (3000/4000), 1k / S",
                              "    Total time in pass_two: 2.000000000",
                              "    Total run time: 10.000000000",
                          }));
}

}
}
