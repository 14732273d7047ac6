/*
 * Checks how activity events become database rows: which slot, device and thread a row gets, and
 * which highest device number is reported. Events enter through the stream itself or through the
 * counter consumer wrapped around it, and the rows are read back once the stream is gone.
 */
#include "analysis/db/write/counters/activity_counter_event_stream_consumer.hpp"
#include "analysis/db/write/counters/activity_event_stream.hpp"

#include "counter_consumer_db.hpp"
#include "expect_assertion.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::analysis::db::write {
namespace {

using test::no_thread;
using activity_rows_t = std::vector<std::pair<std::int64_t, test::db_activity_t>>;

using test::utid;

struct activity_db_t : test::counter_consumer_db_t {
    activity_event_stream_t activity_stream(std::uint64_t slots, std::uint64_t cores)
    {
        // Has to use the same root key and number as activity_rows(), which reads the rows back.
        return activity_event_stream_t(create_counter_key_stream(*root, db_root_type_key_t::capture_activity, 1), slots, cores);
    }
    activity_rows_t activity_rows()
    {
        activity_rows_t rows;
        for (const auto& r : finish().activities(db_root_type_key_t::capture_activity, 1)) {
            rows.emplace_back(r.time, r.value);
        }
        return rows;
    }
};

TEST(activity_event_stream, clamps_slots_and_places_devices_by_core_count)
{
    activity_db_t db;
    std::uint32_t max_device_no = 0;
    {
        // Three slots make 2 the highest slot index, so activity 5 is stored as 2. A core count of
        // 0 means unknown: the core number becomes the device number and no upper limit is
        // checked.
        auto stream = db.activity_stream(3, 0);
        activity_counter_event_stream_consumer_t consumer(stream);
        consumer.write_value(10, 5, utid(7), true, 5);
        // The activity is cut to 32 bits before it is clamped: 0x100000001 ends in slot 1, not in
        // slot 2. Without a core the device is 0.
        consumer.write_value(20, std::nullopt, utid(7), false, 0x100000001);
        stream.write_stop(30, 9, 9, utid(7));
        stream.write_switch(40, 2, 1, utid(8), 6);
        // The 9 comes from the stop event, so stops count towards the highest device number too.
        max_device_no = consumer.get_max_device_no();
    }
    EXPECT_EQ(max_device_no, 9U);
    const activity_rows_t expected = {
        {10, {false, 2, 5, 7, 0}},
        {20, {false, 1, 0, no_thread, 0}},
        {30, {true, 2, 9, 7, 0}},
        {40, {false, 1, 2, 8, 6}},
    };
    EXPECT_EQ(db.activity_rows(), expected);
}

TEST(activity_event_stream, without_activities_every_slot_is_0_and_one_core_is_device_0)
{
    activity_db_t db;
    std::uint32_t max_device_no = 1;
    {
        auto stream = db.activity_stream(0, 1);
        activity_counter_event_stream_consumer_t consumer(stream);
        // With one core, core 3 is stored as device 0 and does not raise the highest device
        // number.
        consumer.write_value(10, 3, utid(7), true, 5);
        max_device_no = consumer.get_max_device_no();
    }
    EXPECT_EQ(max_device_no, 0U);
    EXPECT_EQ(db.activity_rows(), (activity_rows_t{{10, {false, 0, 0, 7, 0}}}));
}

TEST(activity_event_stream, a_core_at_the_core_count_is_an_assertion_but_a_stop_is_not_checked)
{
    activity_db_t db;
    auto stream = db.activity_stream(2, 4);
    stream.write_switch(1, 3, 0, utid(7), 0);
    // Four cores allow devices 0 to 3, so the switch on core 3 passes and core 4 is the first to
    // fail.
    test::expect_assertion([&] { stream.write_switch(2, 4, 0, utid(7), 0); },
                           "(core_count == 0) || (dev_no < device_no_t(core_count))");
    stream.write_stop(3, 7, 0, utid(7));
    EXPECT_EQ(stream.get_max_device_no(), 7U);
}

}
}
