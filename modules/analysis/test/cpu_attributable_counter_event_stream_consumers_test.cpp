/*
 * Checks how counter values measured on a CPU are charged to the threads that ran there. The
 * scheduler monitor takes switch, idle and exit events, and a consumer registered with it relies
 * on that state when a value arrives, so the scripts interleave events and values. The delta
 * consumer splits a value over the time since the previous one, while the incident consumer gives
 * it whole to a single thread. The rows are read back once consumer and monitor are gone.
 */
#include "analysis/db/write/counters/cpu_attributable_counter_scheduler_monitor.hpp"
#include "analysis/db/write/counters/cpu_attributable_delta_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/cpu_attributable_incident_counter_event_stream_consumer.hpp"

#include "counter_consumer_db.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using test::value_row_t;
using monitor_t = cpu_attributable_counter_scheduler_monitor_t;

constexpr auto a = static_cast<unique_thread_id_t>(5);
constexpr auto b = static_cast<unique_thread_id_t>(6);

// An expected row holds start time, running row number, CPU, thread, duration and share of the
// value. The thread passed to write_value does not decide the owner: the first case passes b
// throughout, yet its rows name thread 5.
TEST(cpu_attributable_delta_counter_event_stream_consumer, shares_a_value_over_the_threads_that_ran_on_the_cpu)
{
    struct case_t {
        std::string name;
        // When set, the span from on_idle to the next switch belongs to no thread; otherwise it
        // stays with the thread that ran before.
        bool tracks_running_changes;
        std::function<void(monitor_t&, counter_event_stream_consumer_t&)> script;
        std::vector<value_row_t> expected;
    };
    // A runs on CPU 0 from 90; a first value at 100 takes the 10 ns since.
    const auto a_from_90 = [](monitor_t& m, counter_event_stream_consumer_t& c) {
        m.on_context_switch(90, 0, a, 0);
        c.write_value(100, 0, b, true, 10);
    };
    const std::vector<case_t> cases = {
        {"without a switch the whole value goes to the thread current at the previous value", true,
         [&](monitor_t& m, counter_event_stream_consumer_t& c) {
             a_from_90(m, c);
             c.write_value(200, 0, b, true, 30);
         },
         {{90, 0, 0, 5, 10, 10}, {100, 1, 0, 5, 100, 30}}},
        {"idle time gets nothing when running changes are tracked", true,
         [&](monitor_t& m, counter_event_stream_consumer_t& c) {
             a_from_90(m, c);
             m.on_idle(130, 0, false);
             m.on_context_switch(170, 0, b, 0);
             // Since the value at 100, a ran until 130 and b from 170, so 60 is divided over 60
             // busy ns and each gets 30.
             c.write_value(200, 0, a, true, 60);
         },
         {{90, 0, 0, 5, 10, 10}, {100, 1, 0, 5, 30, 30}, {170, 2, 0, 6, 30, 30}}},
        {"idle time counts as the thread's when running changes are not tracked", false,
         [&](monitor_t& m, counter_event_stream_consumer_t& c) {
             a_from_90(m, c);
             m.on_idle(130, 0, false);
             m.on_context_switch(170, 0, b, 0);
             // The 40 idle ns now count for a: 60 * 70 / 100 = 42, and b gets 60 * 30 / 100 = 18.
             c.write_value(200, 0, a, true, 60);
         },
         {{90, 0, 0, 5, 10, 10}, {100, 1, 0, 5, 70, 42}, {170, 2, 0, 6, 30, 18}}},
        {"values of 0 and before the start only move the last value's time", true,
         [&](monitor_t& m, counter_event_stream_consumer_t& c) {
             a_from_90(m, c);
             c.write_value(-1, 0, a, true, 5);
             // Writes no row and uses up no row number, but the next interval starts here, so the
             // 8 covers 50 ns and not 100.
             c.write_value(150, 0, a, true, 0);
             c.write_value(200, 0, a, true, 8);
         },
         {{90, 0, 0, 5, 10, 10}, {150, 1, 0, 5, 50, 8}}},
        {"on a CPU that never switched the first value only starts the interval, one at the same time is an instant",
         true,
         [&](monitor_t&, counter_event_stream_consumer_t& c) {
             // Neither a switch nor an earlier value gives this interval a start, so the 10 is not
             // written.
             c.write_value(100, 0, b, true, 10);
             c.write_value(100, 0, b, true, 7);
             c.write_value(150, 0, b, true, 5);
             // Earlier than the previous value at 150: the row sits at 120 with duration 0 rather
             // than a negative one.
             c.write_value(120, 0, b, true, 4);
         },
         {{100, 0, 0, test::no_thread, 0, 7}, {100, 1, 0, test::no_thread, 50, 5}, {120, 2, 0, test::no_thread, 0, 4}}},
    };
    for (const case_t& c : cases) {
        test::counter_consumer_db_t db;
        {
            // The inner scope destroys the consumer and then the monitor before finish() is called
            // on the database.
            monitor_t monitor(false);
            cpu_attributable_delta_counter_event_stream_consumer_t consumer(db.stream(), monitor, c.tracks_running_changes);
            monitor.register_consumer(consumer);
            c.script(monitor, consumer);
        }
        EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), c.expected) << c.name;
    }
}

TEST(cpu_attributable_incident_counter_event_stream_consumer, gives_a_value_to_the_current_thread_and_at_a_switch_to_the_one_switched_out)
{
    test::counter_consumer_db_t db;
    {
        monitor_t monitor(false);
        // Happens before the consumer exists, yet the row at 20 names thread 5, so the current
        // thread comes from the monitor and not just from events seen after registration.
        monitor.on_context_switch(10, 0, a, 0);
        cpu_attributable_incident_counter_event_stream_consumer_t consumer(db.stream(), monitor);
        monitor.register_consumer(consumer);
        consumer.write_value(20, 0, b, true, 0);
        // A repeated zero for the same thread adds no row.
        consumer.write_value(30, 0, b, true, 0);
        monitor.on_context_switch(50, 0, b, 0);
        // Same instant as the switch, so the 3 still counts for a, which ran up to 50. The 4 at 60
        // is the first value for b.
        consumer.write_value(50, 0, b, true, 3);
        consumer.write_value(60, 0, a, true, 4);
        consumer.write_value(70, 0, a, true, 0);
        consumer.write_value(80, 0, a, true, 0);
        // The thread is looked up by CPU, so a value without one trips the assertion and adds no
        // row.
        test::expect_assertion([&] { consumer.write_value(90, std::nullopt, a, true, 1); }, "!!device_no");
    }
    const std::vector<value_row_t> expected = {
        {20, 0, 0, 5, 0, 0}, {50, 1, 0, 5, 0, 3}, {60, 2, 0, 6, 0, 4}, {70, 3, 0, 6, 0, 0}};
    EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), expected);
}

// A thread's zero mark is what suppresses its repeated zeros. If the exit at 30 dropped the mark
// at once, the values at 40 and 50 could add further zero rows for thread 5.
TEST(cpu_attributable_incident_counter_event_stream_consumer, keeps_the_zero_mark_of_an_exited_thread_while_values_still_belong_to_it)
{
    test::counter_consumer_db_t db;
    {
        monitor_t monitor(false);
        cpu_attributable_incident_counter_event_stream_consumer_t consumer(db.stream(), monitor);
        monitor.register_consumer(consumer);
        monitor.on_context_switch(10, 0, a, 0);
        consumer.write_value(20, 0, a, true, 0);
        monitor.on_thread_exit(30, a);
        // Still current: its zero mark stands, so no second zero.
        consumer.write_value(40, 0, a, true, 0);
        monitor.on_context_switch(50, 0, b, 0);
        // At the switch instant the value is still the exited thread's, which is marked.
        consumer.write_value(50, 0, b, true, 0);
        // b has no mark yet, so its zero is written. It is row number 1 because the suppressed
        // zeros used up no number.
        consumer.write_value(60, 0, a, true, 0);
    }
    const std::vector<value_row_t> expected = {{20, 0, 0, 5, 0, 0}, {60, 1, 0, 6, 0, 0}};
    EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), expected);
}

}
}
