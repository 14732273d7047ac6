/*
 * Checks how aux positions, kept per machine and CPU, become ordered lists of time deltas.
 */
#include "zqcformat/generation/build_state_maps.hpp"

#include <gtest/gtest.h>

namespace corvane::zqcformat::capture::perfprotocol::detail {
namespace {

using state::clock_source_t;
using state::delta_timestamp_t;

TEST(build_state_maps, maps_every_aux_position_and_keeps_machines_cpus_and_order)
{
    // A perf_clockid time loses both values, so 1500 - 1000 - 100 gives 400 and 1200 gives 100. A
    // monotonic_delta loses only the second, so 150 gives 50.
    state::timestamp_mapper_t mapper;
    mapper.monotonic_time = 1000;
    mapper.earliest_monotonic_delta = 100;
    state::perf_aux_tracker_t::per_cpu_t<state::aux_position_entry_t> positions;
    positions[0][3] = {
        {{clock_source_t::perf_clockid, 1500}, 64, 0x1},
        {{clock_source_t::perf_clockid, 1200}, 128, 0x2},  // mapped as it stands: no reordering
        {{clock_source_t::none, 0}, 192, 0x3},
    };
    positions[0][1] = {{{clock_source_t::monotonic_delta, 150}, 32, 0}};
    // 999 lies below the monotonic start of 1000, so it is expected as before_start, just like the
    // entry without a clock.
    positions[7][0] = {{{clock_source_t::perf_clockid, 999}, 16, 0x10}};

    const aux_position_delta_lists_t expected = {
        {0,
         {{1, {{delta_timestamp_t{50}, 32, 0}}},
          {3,
           {{delta_timestamp_t{400}, 64, 0x1},
            {delta_timestamp_t{100}, 128, 0x2},
            {delta_timestamp_t::before_start, 192, 0x3}}}}},
        {7, {{0, {{delta_timestamp_t::before_start, 16, 0x10}}}}},
    };
    EXPECT_EQ(build_state_maps(mapper, positions), expected);
    EXPECT_TRUE(build_state_maps(mapper, {}).empty());
}

}
}
