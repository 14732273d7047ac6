/*
 * Feeds two scheduler monitors with short sequences of context switches, idle events and thread
 * exits and checks what reaches their consumers. For the CPU-attributable monitor a recording
 * consumer turns each call into a line of text, and the whole log is compared, so order and
 * missing calls count too. For the thread delta monitor the real consumer writes to a test
 * database, and the rows read back show which runs a counter value was shared over. Switch
 * tracking is varied because it decides whether idle is a thread of its own or a pause of the
 * current one.
 */
#include "analysis/db/write/counters/cpu_attributable_counter_scheduler_monitor.hpp"
#include "analysis/db/write/counters/cpu_thread_delta_counter_scheduler_monitor.hpp"

#include "counter_consumer_db.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using log_t = std::vector<std::string>;
using test::value_row_t;

// In the expected logs and rows these two appear as 5 and 6, and the idle thread as 0.
constexpr auto a = static_cast<unique_thread_id_t>(5);
constexpr auto b = static_cast<unique_thread_id_t>(6);
constexpr auto idle = unique_thread_id_t::idle;
constexpr auto all_ones = unique_thread_id_t::system_wide;

// The system-wide thread gets a short spelling of its own; any other id prints as its number.
std::string name(unique_thread_id_t utid)
{
    return utid == all_ones ? "-1" : std::to_string(static_cast<std::uint64_t>(utid));
}

/// Logs what the CPU-attributable monitor tells it.
class recording_consumer_t final : public cpu_attributable_counter_event_stream_consumer_t {
public:
    explicit recording_consumer_t(log_t& log) : calls(log) {}

    void on_thread_exit(std::int64_t t, unique_thread_id_t utid) override
    {
        calls.push_back("exit @" + std::to_string(t) + " " + name(utid));
    }
    // Flushes and values leave no line in the log, so the cases say nothing about them.
    void flush_pending(std::int64_t) override {}
    void write_value(std::int64_t, std::optional<std::uint32_t>, unique_thread_id_t, bool, std::uint64_t) override {}
    std::uint32_t get_max_device_no() const override { return 0; }
    void on_thread_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t previous, unique_thread_id_t next) override
    {
        calls.push_back("switch @" + std::to_string(t) + " cpu " + std::to_string(cpu) + " " + name(previous) + " -> " +
                        name(next));
    }
    void on_running_change(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, bool running) override
    {
        calls.push_back("running @" + std::to_string(t) + " cpu " + std::to_string(cpu) + " " + name(utid) +
                        (running ? " on" : " off"));
    }

private:
    // Belongs to the test, which must keep it alive as long as the consumer.
    log_t& calls;
};

TEST(cpu_attributable_counter_scheduler_monitor, tells_its_consumers_of_each_scheduling_change)
{
    // Times are in nanoseconds: 20 + 5 * ms is the 5000020 in the expected log of the exit case.
    constexpr std::int64_t ms = 1'000'000;
    struct case_t {
        std::string name;
        bool switch_tracking;
        std::function<void(cpu_attributable_counter_scheduler_monitor_t&)> events;
        log_t expected;
    };
    const std::vector<case_t> cases = {
        {"the first switch on a CPU comes from the idle thread", false,
         [](auto& m) { m.on_context_switch(10, 1, a, 0); },
         {"switch @10 cpu 1 0 -> 5"}},
        {"with switch tracking, A in, idle, A in: running, not running, running", true,
         [](auto& m) {
             // Idle at 20 leaves A as the current thread and only marks it as not running, so its
             // return at 30 is a running change and not a second switch.
             m.on_context_switch(10, 0, a, 0);
             m.on_context_switch(20, 0, idle, 0);
             m.on_context_switch(30, 0, a, 0);
         },
         {"switch @10 cpu 0 0 -> 5", "running @20 cpu 0 5 off", "running @30 cpu 0 5 on"}},
        {"without switch tracking idle becomes the current thread", false,
         [](auto& m) {
             // The same events as in the case before: idle now replaces A at 20 and is itself
             // replaced at 30, which makes three switches.
             m.on_context_switch(10, 0, a, 0);
             m.on_context_switch(20, 0, idle, 0);
             m.on_context_switch(30, 0, a, 0);
         },
         {"switch @10 cpu 0 0 -> 5", "switch @20 cpu 0 5 -> 0", "switch @30 cpu 0 0 -> 5"}},
        {"an exit while running reaches the consumers after the switch away, 5 ms later", false,
         [](auto& m) {
             // A is still current on CPU 1 when its exit arrives at 20, so the exit is held back.
             // It is told after the switch to B and carries the time of that switch, not 20.
             m.on_context_switch(10, 1, a, 0);
             m.on_thread_exit(20, a);
             m.on_context_switch(20 + 5 * ms, 1, b, 0);
         },
         {"switch @10 cpu 1 0 -> 5", "switch @5000020 cpu 1 5 -> 6", "exit @5000020 5"}},
        {"an exit of a thread not running is told at once", false,
         [](auto& m) {
             // B has replaced A by the time of A's exit, so nothing has to be waited for. Thread 9
             // was never switched in, and its exit is passed on as well.
             m.on_context_switch(10, 1, a, 0);
             m.on_context_switch(15, 1, b, 0);
             m.on_thread_exit(20, a);
             m.on_thread_exit(21, static_cast<unique_thread_id_t>(9));
         },
         {"switch @10 cpu 1 0 -> 5", "switch @15 cpu 1 5 -> 6", "exit @20 5", "exit @21 9"}},
        {"a thread seen on a second CPU leaves the first CPU as it was", false,
         [](auto& m) {
             // The switch on CPU 2 names idle as the previous thread there, and no call is made
             // for CPU 1. The thread delta monitor below treats the same move differently.
             m.on_context_switch(10, 1, a, 0);
             m.on_context_switch(20, 2, a, 0);
             EXPECT_EQ(m.current_thread(1), a);
         },
         {"switch @10 cpu 1 0 -> 5", "switch @20 cpu 2 0 -> 5"}},
        {"an idle event for a CPU without a current thread names the system-wide thread", false,
         [](auto& m) { m.on_idle(10, 3, false); },
         {"running @10 cpu 3 -1 off"}},
    };
    // In this order of declaration the log outlives the consumer, and the consumer outlives the
    // monitor that it is registered with.
    for (const case_t& c : cases) {
        log_t log;
        recording_consumer_t consumer(log);
        cpu_attributable_counter_scheduler_monitor_t monitor(c.switch_tracking);
        monitor.register_consumer(consumer);
        c.events(monitor);
        EXPECT_EQ(log, c.expected) << c.name;
    }
}

TEST(cpu_attributable_counter_scheduler_monitor, a_consumer_registered_mid_capture_hears_the_current_threads_once)
{
    cpu_attributable_counter_scheduler_monitor_t monitor(true);
    monitor.on_context_switch(10, 0, a, 0);
    monitor.on_context_switch(12, 1, b, 0);
    // With switch tracking B stays the current thread of CPU 1 but is no longer running, which is
    // the state the registration has to pass on.
    monitor.on_context_switch(15, 1, idle, 0);
    log_t log;
    recording_consumer_t consumer(log);
    // Registering replays the current threads with -1 as the previous one, at the times they were
    // switched in. B's running change also carries its switch-in time 12, not the 15 of the idle
    // switch.
    monitor.register_consumer(consumer);
    // The second registration must add nothing: the log keeps three lines instead of six.
    monitor.register_consumer(consumer);
    EXPECT_EQ(log, (log_t{"switch @10 cpu 0 -1 -> 5", "switch @12 cpu 1 -1 -> 6", "running @12 cpu 1 6 off"}));
}

// CPU numbers on either side of the monitor's table bound, in any order: every CPU answers its
// last switch-in, and a CPU without one answers none, also between and beyond the ones seen.
TEST(cpu_attributable_counter_scheduler_monitor, knows_the_current_thread_of_any_cpu_number)
{
    struct switch_t {
        std::uint32_t cpu;
        unique_thread_id_t utid;
    };
    // CPUs 5, 4096, 4095 and 0 come up twice, to see a later switch replace an earlier one. The
    // last two switches bring in pseudo-threads: with tracking, CPU 4095 keeps A and CPU 0 keeps
    // B.
    const std::vector<switch_t> switches = {{5, a},    {0, b},    {4095, a},  {4096, b},      {70000, a},
                                            {5, b},    {4096, a}, {~0u, b},   {4095, all_ones}, {0, idle}};
    // Mostly direct neighbours of the CPUs used above, where an index off by one would show.
    const std::vector<std::uint32_t> unseen = {1, 4, 6, 4094, 4097, 69999, 70001, ~0u - 1};
    for (const bool tracking : {false, true}) {
        cpu_attributable_counter_scheduler_monitor_t monitor(tracking);
        std::map<std::uint32_t, unique_thread_id_t> expected;
        std::int64_t t = 10;
        for (const switch_t& s : switches) {
            monitor.on_context_switch(t++, s.cpu, s.utid, 0);
            // With switch tracking a pseudo-thread only stops the current thread running.
            if (!tracking || (s.utid != idle && s.utid != all_ones)) {
                expected[s.cpu] = s.utid;
            }
            // All CPUs are checked after each switch, not just the one that changed, so a switch
            // that disturbs another CPU's entry is caught at that step.
            for (const auto& [cpu, utid] : expected) {
                EXPECT_EQ(monitor.current_thread(cpu), utid) << "cpu " << cpu << ", tracking " << tracking;
            }
            // No thread is nullopt, which differs from the system-wide thread: without tracking,
            // that one becomes the current thread of CPU 4095.
            for (const std::uint32_t cpu : unseen) {
                EXPECT_EQ(monitor.current_thread(cpu), std::nullopt) << "cpu " << cpu << ", tracking " << tracking;
            }
        }
        // Six entries in either mode, since each CPU's first switch brings in a real thread.
        EXPECT_EQ(monitor.current_threads().size(), expected.size());
    }
}

TEST(cpu_attributable_counter_scheduler_monitor, rejects_the_exit_of_the_pseudo_threads)
{
    cpu_attributable_counter_scheduler_monitor_t monitor(false);
    test::expect_assertion([&] { monitor.on_thread_exit(1, all_ones); }, "utid != unique_thread_id_t::system_wide");
    test::expect_assertion([&] { monitor.on_thread_exit(1, idle); }, "utid != unique_thread_id_t::idle");
    cpu_thread_delta_counter_scheduler_monitor_t delta(false);
    test::expect_assertion([&] { delta.on_thread_exit(1, all_ones); }, "utid != unique_thread_id_t::system_wide");
    // Unlike the CPU-attributable monitor, this one accepts the exit of the idle thread, so the
    // call is made without expecting an assertion.
    delta.on_thread_exit(1, idle);
}

TEST(cpu_thread_delta_counter_scheduler_monitor, marks_the_runs_the_shares_follow)
{
    struct case_t {
        std::string name;
        bool switch_tracking;
        // The script also gets the consumer, because counter values are written to it directly
        // while the monitor only tells it about runs.
        std::function<void(cpu_thread_delta_counter_scheduler_monitor_t&, cpu_thread_delta_counter_event_stream_consumer_t&)>
            script;
        std::vector<value_row_t> expected;
    };
    const std::vector<case_t> cases = {
        {"a thread seen on a second CPU ends its run on the first there", false,
         [](auto& m, auto& c) {
             // The switch on CPU 2 at 200 ends A's run on CPU 1 and leaves the system-wide thread
             // there. The value written at 300 therefore falls wholly on the run from 100 to 200:
             // length 100, value 50.
             m.on_context_switch(100, 1, a, 0);
             m.on_context_switch(200, 2, a, 0);
             EXPECT_EQ(m.current_thread(1), unique_thread_id_t::system_wide);
             c.write_value(300, 1, a, true, 50);
         },
         {{100, 0, 1, 5, 100, 50}}},
        {"with switch tracking an idle stretch is no run", true,
         [](auto& m, auto& c) {
             // A's runs are 100 to 130 and 170 to 180, so the 40 is shared by length as 30 and 10.
             m.on_context_switch(100, 0, a, 0);
             m.on_context_switch(130, 0, idle, 0);
             m.on_context_switch(170, 0, a, 0);
             c.write_value(180, 0, a, true, 40);
         },
         {{100, 0, 0, 5, 30, 30}, {170, 0, 0, 5, 10, 10}}},
        {"without switch tracking idle is a thread of its own", false,
         [](auto& m, auto& c) {
             // Idle has a run of its own from 130 to 170, which takes the whole 4 written for it,
             // while A's 40 is split as in the case before.
             m.on_context_switch(100, 0, a, 0);
             m.on_context_switch(130, 0, idle, 0);
             m.on_context_switch(170, 0, a, 0);
             c.write_value(180, 0, a, true, 40);
             c.write_value(180, 0, idle, true, 4);
         },
         {{100, 0, 0, 5, 30, 30}, {130, 1, 0, 0, 40, 4}, {170, 0, 0, 5, 10, 10}}},
        {"an idle event stops the current thread's run", false,
         [](auto& m, auto& c) {
             // The idle event at 150 ends the run and the one at 190, with true, starts another.
             // The lengths 50 and 10 split the 6 into 5 and 1.
             m.on_context_switch(100, 0, a, 0);
             m.on_idle(150, 0, false);
             m.on_idle(190, 0, true);
             c.write_value(200, 0, a, true, 6);
         },
         {{100, 0, 0, 5, 50, 5}, {190, 0, 0, 5, 10, 1}}},
    };
    for (const case_t& c : cases) {
        test::counter_consumer_db_t db;
        {
            // The enclosing scope destroys the consumer and the monitor before finish() closes the
            // database and the rows are read.
            cpu_thread_delta_counter_scheduler_monitor_t monitor(c.switch_tracking);
            cpu_thread_delta_counter_event_stream_consumer_t consumer(db.stream());
            // The consumer is added before the script runs, so it sees every switch as it happens.
            monitor.add_consumer(consumer);
            c.script(monitor, consumer);
        }
        EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), c.expected) << c.name;
    }
}

TEST(cpu_thread_delta_counter_scheduler_monitor, seeds_a_consumer_added_mid_capture_with_the_running_threads)
{
    test::counter_consumer_db_t db;
    {
        cpu_thread_delta_counter_scheduler_monitor_t monitor(true);
        monitor.on_context_switch(100, 0, a, 0);
        monitor.on_context_switch(100, 1, b, 0);
        monitor.on_context_switch(120, 1, idle, 0);
        cpu_thread_delta_counter_event_stream_consumer_t consumer(db.stream());
        // The switches are already past, so the consumer learns of A's run only from what the
        // monitor tells it here. The run starts at the switch at 100 and not at the time of
        // adding, which gives the length 160 - 100 = 60.
        monitor.add_consumer(consumer);
        consumer.write_value(160, 0, a, true, 9);
        consumer.write_value(160, 1, b, true, 9);
    }
    // A runs since 100 on CPU 0; B's CPU is idle, so B has no run there and its first value no interval.
    EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), (std::vector<value_row_t>{{100, 0, 0, 5, 60, 9}}));
}

}
}
