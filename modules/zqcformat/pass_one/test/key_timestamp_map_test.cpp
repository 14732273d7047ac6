/*
 * Checks how the map keeps the last timestamp of each CPU together with the clock it was read
 * from. The attribute passed with a time selects that clock, so a time that comes without an
 * attribute cannot be stored. The two update methods differ in what they answer for time 0 and in
 * whether the attribute must sample time.
 */
#include "zqcformat/pass_one/key_timestamp_map.hpp"

#include "data-source/perf/perf_event_attr.hpp"
#include "data-source/perf/types.hpp"

#include <gtest/gtest.h>

namespace corvane::zqcformat::state {
namespace {

using ds::perf::perf_attrib_flags_t;
using ds::perf::perf_event_attr_t;
using ds::perf::perf_sample_type_t;

// Without flags the attribute stands for the perf clock; use_clockid selects the other one.
perf_event_attr_t attribute(std::uint64_t sample_type, std::uint64_t flags = 0)
{
    perf_event_attr_t attr;
    attr.sample_type = sample_type;
    attr.flag_bits = flags;
    return attr;
}

TEST(key_timestamp_map, update_stores_record_times_under_the_attributes_clock)
{
    const auto perf_clock = attribute(0);
    const auto clockid = attribute(0, perf_attrib_flags_t::use_clockid);
    key_timestamp_map_t map;
    EXPECT_EQ(map.update(3, nullptr, 50), timestamp_tuple_t{}) << "nothing stored yet";
    EXPECT_EQ(map.update(3, &perf_clock, 100), (timestamp_tuple_t{clock_source_t::perf_clock, 100}));
    // No attribute means no known clock, so 50 is dropped and the stored 100 is the answer.
    EXPECT_EQ(map.update(3, nullptr, 50), (timestamp_tuple_t{clock_source_t::perf_clock, 100}));
    // Time 0 is answered with an empty tuple although 100 is stored; the find below shows that the
    // stored value survives.
    EXPECT_EQ(map.update(3, nullptr, 0), timestamp_tuple_t{}) << "time 0 without attribute";
    EXPECT_EQ(map.update(3, &perf_clock, 0), timestamp_tuple_t{}) << "time 0 with attribute";
    EXPECT_EQ(map.find(3), (timestamp_tuple_t{clock_source_t::perf_clock, 100})) << "time 0 stores nothing";
    EXPECT_EQ(map.update(5000, &clockid, 7), (timestamp_tuple_t{clock_source_t::perf_clockid, 7}));
    EXPECT_EQ(map.find(5000), (timestamp_tuple_t{clock_source_t::perf_clockid, 7}));
    EXPECT_EQ(map.find(4), timestamp_tuple_t{}) << "CPUs are kept apart";
}

TEST(key_timestamp_map, update_if_timed_stores_only_sampled_times)
{
    const auto timed = attribute(perf_sample_type_t::time | perf_sample_type_t::cpu);
    const auto untimed = attribute(perf_sample_type_t::cpu);
    const auto timed_clockid = attribute(perf_sample_type_t::time, perf_attrib_flags_t::use_clockid);
    key_timestamp_map_t map;
    EXPECT_EQ(map.update_if_timed(1, 10, &untimed), timestamp_tuple_t{});
    EXPECT_EQ(map.update_if_timed(1, 10, &timed), (timestamp_tuple_t{clock_source_t::perf_clock, 10}));
    // The attribute does not sample time, so 99 is ignored and the earlier 10 is returned.
    EXPECT_EQ(map.update_if_timed(1, 99, &untimed), (timestamp_tuple_t{clock_source_t::perf_clock, 10}));
    // Unlike update, a missing attribute gives the stored tuple here even for time 0.
    EXPECT_EQ(map.update_if_timed(1, 0, nullptr), (timestamp_tuple_t{clock_source_t::perf_clock, 10}))
        << "without attribute, whatever the time";
    EXPECT_EQ(map.update_if_timed(1, 0, &timed), timestamp_tuple_t{});
    // A new time replaces the clock source along with the value.
    EXPECT_EQ(map.update_if_timed(1, 20, &timed_clockid), (timestamp_tuple_t{clock_source_t::perf_clockid, 20}));
    EXPECT_EQ(map.update_if_timed(2, 20, nullptr), timestamp_tuple_t{});
}

}
}
