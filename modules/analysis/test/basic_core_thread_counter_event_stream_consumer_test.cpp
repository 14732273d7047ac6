/*
 * Feeds scripted counter values to a consumer that tells cores apart, and compares the rows it
 * leaves in a database with the expected ones. The consumer remembers an interval start and a zero
 * mark for each core, so the outcome of a call depends on the calls before it.
 */
#include "analysis/db/write/counters/basic_core_thread_counter_event_stream_consumer.hpp"

#include "counter_consumer_db.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using test::no_thread;
using test::value_row_t;
using consumer_t = basic_core_thread_counter_event_stream_consumer_t;

using test::utid;

TEST(basic_core_thread_counter_event_stream_consumer, keeps_intervals_and_zero_marks_per_core)
{
    struct case_t {
        std::string name;
        std::uint32_t core_count;
        bool per_thread;
        bool delta;
        std::function<void(consumer_t&)> script;
        std::vector<value_row_t> expected;
        std::uint32_t max_device_no;
    };
    // An expected row reads as start time, order of writing, core, thread, duration and value, and
    // rows are listed by start time.
    const std::vector<case_t> cases = {
        {"deltas cover the time since the core's previous value", 0, false, true,
         [](consumer_t& c) {
             // Core 2 covers 0 to 100 and then 180 to 200: the zero at 180 writes no row but moves
             // that core's start. Core 1 had no earlier value, so its delta runs from 0 to 150.
             c.write_value(100, 2, utid(5), true, 4);
             c.write_value(150, 1, utid(5), true, 5);
             c.write_value(180, 2, utid(5), true, 0);
             c.write_value(200, 2, utid(5), true, 6);
         },
         {{0, 0, 2, no_thread, 100, 4}, {0, 1, 1, no_thread, 150, 5}, {180, 2, 2, no_thread, 20, 6}},
         2},
        {"a delta before the start after earlier values lands at -1", 0, true, true,
         [](consumer_t& c) {
             c.write_value(100, 0, utid(5), true, 4);
             c.write_value(-1, 0, utid(5), true, 1);
         },
         {{-1, 1, 0, 5, 0, 1}, {0, 0, 0, 5, 100, 4}},
         0},
        {"zero runs are suppressed per core", 0, true, false,
         [](consumer_t& c) {
             // The exit of thread 5 clears its mark on core 1 too, so the zero at 30 is written
             // while the one at 20 on core 0 is not.
             c.write_value(10, 0, utid(5), true, 0);
             c.write_value(10, 1, utid(5), true, 0);
             c.write_value(20, 0, utid(5), true, 0);
             c.on_thread_exit(25, utid(5));
             c.write_value(30, 1, utid(5), true, 0);
         },
         {{10, 0, 0, 5, 0, 0}, {10, 1, 1, 5, 0, 0}, {30, 2, 1, 5, 0, 0}},
         1},
        {"one core takes values without a core as device 0", 1, false, false,
         [](consumer_t& c) { c.write_value(10, std::nullopt, utid(5), true, 3); },
         {{10, 0, 0, no_thread, 0, 3}},
         0},
        {"a counter that never saw a core reports core count - 1", 4, false, false, [](consumer_t&) {}, {}, 3},
    };
    for (const case_t& c : cases) {
        test::counter_consumer_db_t db;
        std::uint32_t max_device_no = 0;
        {
            // The inner scope ends the consumer before db.finish() is called, so the highest
            // device number has to be copied out first.
            consumer_t consumer(db.stream(), c.core_count, c.per_thread, c.delta);
            c.script(consumer);
            max_device_no = consumer.get_max_device_no();
        }
        EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), c.expected) << c.name;
        EXPECT_EQ(max_device_no, c.max_device_no) << c.name;
    }
}

TEST(basic_core_thread_counter_event_stream_consumer, a_missing_or_too_high_core_is_an_assertion)
{
    test::counter_consumer_db_t db;
    // A core count of 0 means the count is unknown: any core number passes, but one must be given.
    consumer_t cores_unknown(db.stream(1), 0, false, false);
    test::expect_assertion([&] { cores_unknown.write_value(1, std::nullopt, utid(5), true, 1); },
                           "(core_count == 1) || !!raw_device_no");
    // With four cores the numbers run from 0 to 3, so 3 is accepted and 4 is refused.
    consumer_t four_cores(db.stream(2), 4, false, false);
    four_cores.write_value(1, 3, utid(5), true, 1);
    test::expect_assertion([&] { four_cores.write_value(1, 4, utid(5), true, 1); },
                           "(core_count == 0) || (device_no < device_no_t(core_count))");
}

}
}
