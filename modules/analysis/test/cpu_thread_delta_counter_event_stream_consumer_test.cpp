/*
 * Checks how a counter value that belongs to one thread is shared over the runs of that thread.
 * mark_thread opens and closes runs, and write_value divides its value over the collected runs by
 * duration, after which the next value starts from that time. A run still open is cut at the
 * value's time and takes what rounding left over, except in a case where the thread has no earlier
 * value. The rounding is also checked on its own through proportional_share.
 */
#include "analysis/db/write/counters/cpu_thread_delta_counter_event_stream_consumer.hpp"

#include "counter_consumer_db.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::analysis::db::write {
namespace {

using test::value_row_t;
using consumer_t = cpu_thread_delta_counter_event_stream_consumer_t;

constexpr auto a = static_cast<unique_thread_id_t>(5);

/// Thread a runs on CPU 0 for 30 ns from 100 and 10 ns from 200, and again from 300.
void two_closed_runs(consumer_t& c)
{
    c.mark_thread(100, 0, a, true);
    c.mark_thread(130, 0, a, false);
    c.mark_thread(200, 0, a, true);
    c.mark_thread(210, 0, a, false);
    // Leaves a running, so a value at 300 finds an open run of length 0 beside 40 ns of closed
    // runs.
    c.mark_thread(300, 0, a, true);
}

TEST(cpu_thread_delta_counter_event_stream_consumer, shares_a_value_over_the_runs_of_its_thread)
{
    constexpr std::int64_t ten_seconds = 10'000'000'000;
    struct case_t {
        std::string name;
        std::function<void(consumer_t&)> script;
        std::vector<value_row_t> expected;
    };
    // The second field numbers the values, not the rows: rows of one value share it, and a value
    // that writes no row still uses one up, as the 0 at 100 does in the third case.
    const std::vector<case_t> cases = {
        {"8 over runs of 30 and 10 gives 6 and 2 and no remainder",
         [](consumer_t& c) {
             two_closed_runs(c);
             // 8 * 30 / 40 = 6 and 8 * 10 / 40 = 2 use up the value, so the empty open run gets no
             // row.
             c.write_value(300, 0, a, true, 8);
         },
         {{100, 0, 0, 5, 30, 6}, {200, 0, 0, 5, 10, 2}}},
        {"7 gives 5 and 1; the remainder of a fresh list is dropped",
         [](consumer_t& c) {
             two_closed_runs(c);
             // The shares 5.25 and 1.75 truncate to 5 and 1. The 1 left over would fall to the
             // open run, but that run has no length and no value came before, so it is not
             // written.
             c.write_value(300, 0, a, true, 7);
         },
         {{100, 0, 0, 5, 30, 5}, {200, 0, 0, 5, 10, 1}}},
        {"7 gives 5, 1 and the remainder 1 for the open run once a value was taken",
         [](consumer_t& c) {
             // Starts a run at 100 without a mark_thread, and from here on the list is no longer
             // fresh. That is why the leftover 1 is written at 300 even with duration 0.
             c.write_value(100, 0, a, true, 0);
             c.mark_thread(130, 0, a, false);
             c.mark_thread(200, 0, a, true);
             c.mark_thread(210, 0, a, false);
             c.mark_thread(300, 0, a, true);
             c.write_value(300, 0, a, true, 7);
         },
         {{100, 1, 0, 5, 30, 5}, {200, 1, 0, 5, 10, 1}, {300, 1, 0, 5, 0, 1}}},
        {"the open run takes the whole value when it is the only one",
         [](consumer_t& c) {
             c.write_value(100, 0, a, true, 0);
             c.write_value(160, 0, a, true, 9);
             c.write_value(190, 0, a, true, 3);
         },
         {{100, 1, 0, 5, 60, 9}, {160, 2, 0, 5, 30, 3}}},
        {"a value before the start writes nothing and leaves the list fresh",
         [](consumer_t& c) {
             c.write_value(-1, 0, a, true, 4);
             c.mark_thread(10, 0, a, true);
             // Had the value at -1 counted as an earlier one, this 4 would show up as a row of
             // duration 0 at 10.
             c.write_value(10, 0, a, true, 4);
         },
         {}},
        {"values of cycle size over seconds keep their exact share",
         [](consumer_t& c) {
             c.mark_thread(0, 0, a, true);
             c.mark_thread(ten_seconds, 0, a, false);
             c.mark_thread(ten_seconds + ten_seconds / 2, 0, a, true);
             // The closed run gets 10^20 / (15 * 10^9), truncated; the product alone overflows 64
             // bits. The open run from 15 s to 20 s has length, so it gets the rest even on a
             // fresh list: 3'333'333'334, one more than its own truncated share.
             c.write_value(2 * ten_seconds, 0, a, true, 10'000'000'000);
         },
         {{0, 0, 0, 5, ten_seconds, 6'666'666'666},
          {ten_seconds + ten_seconds / 2, 0, 0, 5, ten_seconds / 2, 3'333'333'334}}},
        {"an exited thread's runs go at the next later advance",
         [](consumer_t& c) {
             c.mark_thread(100, 0, a, true);
             c.mark_thread(130, 0, a, false);
             c.on_thread_exit(130, a);
             // Another thread's mark is enough to move time past the exit at 130. That drops the
             // runs of a, and the 8 at 150 finds nothing to be shared over.
             c.mark_thread(140, 0, static_cast<unique_thread_id_t>(6), true);
             c.write_value(150, 0, a, true, 8);
         },
         {}},
    };
    for (const case_t& c : cases) {
        test::counter_consumer_db_t db;
        {
            consumer_t consumer(db.stream());
            c.script(consumer);
        }
        EXPECT_EQ(test::counter_consumer_db_t::rows(db.finish()), c.expected) << c.name;
    }
}

// The product is formed before the division, so INT64_MAX * INT64_MAX must survive. -70 / 40 =
// -1.75 becomes -1, not -2, and a total of 0 yields 0 instead of a division by zero.
TEST(cpu_thread_delta_counter_event_stream_consumer, shares_are_exact_in_128_bits_and_truncate_toward_zero)
{
    struct case_t {
        std::int64_t value, part, total, share;
    };
    const std::vector<case_t> cases = {
        {8, 30, 40, 6},
        {7, 10, 40, 1},
        {-7, 10, 40, -1},
        {10'000'000'000, 10'000'000'000, 15'000'000'000, 6'666'666'666},
        {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
        {5, 3, 0, 0},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(proportional_share(c.value, c.part, c.total), c.share) << c.value << " " << c.part << " " << c.total;
    }
}

TEST(cpu_thread_delta_counter_event_stream_consumer, needs_a_core_and_a_thread_for_an_exit)
{
    test::counter_consumer_db_t db;
    consumer_t consumer(db.stream());
    test::expect_assertion([&] { consumer.write_value(1, std::nullopt, a, true, 1); }, "!!device_no");
    // No CPU has been seen yet, so this exit passes without an assertion. The same call trips it
    // below, once the mark on CPU 3 has been made.
    consumer.on_thread_exit(1, unique_thread_id_t::system_wide);
    consumer.mark_thread(2, 3, a, true);
    test::expect_assertion([&] { consumer.on_thread_exit(3, unique_thread_id_t::system_wide); },
                           "utid != unique_thread_id_t::system_wide");
    // This is the highest CPU number seen, not a count: one mark on CPU 3 is enough to give 3.
    EXPECT_EQ(consumer.get_max_device_no(), 3U);
}

}
}
