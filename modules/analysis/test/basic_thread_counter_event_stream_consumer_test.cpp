/*
 * Checks what a consumer that does not split by core writes for delta, incident, constant and
 * absolute counters. Scripts run through written(), which returns the stored rows. Deltas become
 * intervals, incident and constant values are stored at once with repeated zeros dropped, and
 * absolute values are held back until a later value, a thread exit or flush_pending releases them.
 */
#include "analysis/db/write/counters/basic_thread_counter_event_stream_consumer.hpp"

#include "counter_consumer_db.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using test::no_thread;
using test::value_row_t;
using consumer_t = basic_thread_counter_event_stream_consumer_t;

using test::utid;

/// Runs the script over a fresh consumer and returns what it wrote.
std::vector<value_row_t> written(counter_class_t counter_class, bool per_thread, const std::function<void(consumer_t&)>& script)
{
    test::counter_consumer_db_t db;
    {
        // The consumer is gone before the rows are read, and its destruction writes nothing:
        // absolute values still held at that point are lost.
        consumer_t consumer(db.stream(), per_thread, counter_class);
        script(consumer);
    }
    return test::counter_consumer_db_t::rows(db.finish());
}

TEST(basic_thread_counter_event_stream_consumer, writes_each_class_as_its_values_mean)
{
    struct case_t {
        std::string name;
        counter_class_t counter_class;
        bool per_thread;
        std::function<void(consumer_t&)> script;
        std::vector<value_row_t> expected;
    };
    const std::vector<case_t> cases = {
        {"the first delta covers the time from 0", counter_class_t::delta, true,
         [](consumer_t& c) { c.write_value(100, std::nullopt, utid(5), true, 7); },
         {{0, 0, 0, 5, 100, 7}}},
        {"a delta of 0 writes nothing but starts the next interval", counter_class_t::delta, true,
         [](consumer_t& c) {
             // The zero at 100 becomes the start of the next interval, so the 3 at 250 gets start
             // 100 and duration 150.
             c.write_value(100, std::nullopt, utid(5), true, 0);
             c.write_value(250, std::nullopt, utid(5), true, 3);
         },
         {{100, 0, 0, 5, 150, 3}}},
        {"a delta before the start after earlier values lands at -1 for no time", counter_class_t::delta, false,
         [](consumer_t& c) {
             // The script passes core 3, but the rows carry device 0. The value at -1 is written
             // second, as its record number 1 shows, and sorts first by time.
             c.write_value(40, 3, utid(5), true, 2);
             c.write_value(-1, 3, utid(5), true, 9);
         },
         {{-1, 1, 0, no_thread, 0, 9}, {0, 0, 0, no_thread, 40, 2}}},
        {"zero runs give one record, a value between zeros three", counter_class_t::incident, true,
         [](consumer_t& c) {
             // The zeros at 20 and 30 follow the one at 10 and are dropped. The 4 ends the run, so
             // the zero at 50 is written again and the one at 60 is not.
             for (std::int64_t t : {10, 20, 30}) {
                 c.write_value(t, std::nullopt, utid(5), true, 0);
             }
             c.write_value(40, std::nullopt, utid(5), true, 4);
             c.write_value(50, std::nullopt, utid(5), true, 0);
             c.write_value(60, std::nullopt, utid(5), true, 0);
         },
         {{10, 0, 0, 5, 0, 0}, {40, 1, 0, 5, 0, 4}, {50, 2, 0, 5, 0, 0}}},
        {"zero marks are kept per thread", counter_class_t::constant, true,
         [](consumer_t& c) {
             c.write_value(10, std::nullopt, utid(5), true, 0);
             c.write_value(10, std::nullopt, utid(6), true, 0);
             c.write_value(20, std::nullopt, utid(5), true, 0);
         },
         {{10, 0, 0, 5, 0, 0}, {10, 1, 0, 6, 0, 0}}},
        {"absolute values at one time: only the last, written at the next value", counter_class_t::absolute, true,
         [](consumer_t& c) {
             // The 2 replaces the 1 held for the same time, and the value at 30 releases it. The 3
             // is never released, so no row has it.
             c.write_value(10, std::nullopt, utid(5), true, 1);
             c.write_value(10, std::nullopt, utid(5), true, 2);
             c.write_value(30, std::nullopt, utid(5), true, 3);
         },
         {{10, 0, 0, 5, 0, 2}}},
        {"absolute values held are written at the thread's exit", counter_class_t::absolute, true,
         [](consumer_t& c) {
             // Only thread 5 exits, so the 8 of thread 6 stays held and unwritten.
             c.write_value(10, std::nullopt, utid(5), true, 1);
             c.write_value(10, std::nullopt, utid(6), true, 8);
             c.on_thread_exit(15, utid(5));
         },
         {{10, 0, 0, 5, 0, 1}}},
        {"absolute values held are written at the end, also one before the start", counter_class_t::absolute, false,
         [](consumer_t& c) {
             // Both values wait for the flush. Record numbers 0 and 1 show that the one at 10 goes
             // out before the one at -1, and the 99 appears in neither row.
             c.write_value(-1, std::nullopt, utid(5), false, 6);
             c.write_value(10, std::nullopt, utid(6), true, 8);
             c.flush_pending(99);
         },
         {{-1, 1, 0, no_thread, 0, 6}, {10, 0, 0, no_thread, 0, 8}}},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(written(c.counter_class, c.per_thread, c.script), c.expected) << c.name;
    }
}

TEST(basic_thread_counter_event_stream_consumer, an_exit_forgets_the_zero_mark_of_the_thread)
{
    // Without the exit at 15 the zero at 20 would be dropped as a repeat of the one at 10.
    const auto rows = written(counter_class_t::incident, true, [](consumer_t& c) {
        c.write_value(10, std::nullopt, utid(5), true, 0);
        c.on_thread_exit(15, utid(5));
        c.write_value(20, std::nullopt, utid(5), true, 0);
    });
    EXPECT_EQ(rows, (std::vector<value_row_t>{{10, 0, 0, 5, 0, 0}, {20, 1, 0, 5, 0, 0}}));
}

}
}
