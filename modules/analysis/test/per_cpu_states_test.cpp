#include "analysis/db/write/counters/per_cpu_states.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

namespace corvane::analysis::db::write {
namespace {

struct state_t {
    std::uint32_t cpu = 0;
    int values = 0;
};

TEST(per_cpu_states, gives_each_cpu_one_state_that_knows_its_cpu_however_large_the_number)
{
    per_cpu_states_t<state_t> states;
    EXPECT_TRUE(states.empty());
    // A CPU number off a damaged capture gets its state without a table of that size.
    constexpr std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();
    for (const std::uint32_t cpu : {3u, 0u, huge, 3u, huge, 4095u, 4096u}) {
        state_t& state = states[cpu];
        EXPECT_EQ(state.cpu, cpu);
        ++state.values;
    }
    EXPECT_EQ(states[3].values, 2);
    EXPECT_EQ(states[huge].values, 2);

    std::set<std::uint32_t> seen;
    for (const auto& [cpu, state] : states) {
        EXPECT_EQ(state.cpu, cpu);
        seen.insert(cpu);
    }
    EXPECT_EQ(seen, (std::set<std::uint32_t>{0, 3, 4095, 4096, huge}));

    // The states move with their owner, and so does the table that finds them.
    per_cpu_states_t<state_t> moved = std::move(states);
    EXPECT_EQ(moved[3].values, 2);
    EXPECT_EQ(moved[huge].values, 2);
}

}
}
