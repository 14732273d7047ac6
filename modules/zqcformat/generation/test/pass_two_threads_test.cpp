/*
 * Pins the rule that decides whether pass two gets a consumer thread of its own: chosen by
 * capture, it takes at least two counter values per perf record, and one or an unknown number of
 * hardware threads rules it out even when two are asked for.
 */
#include "zqcformat/generation/pass_two_threads.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corvane::zqcformat::capture {
namespace {

TEST(pass_two_threads, take_a_second_thread_for_captures_heavy_in_counter_values)
{
    // With most = 2^64 - 1, twice most / 2 is 2^64 - 2, still within most, so two threads. Twice
    // most / 2 + 1 is 2^64, which wraps to 0 in 64 bits; a multiplied comparison would then
    // wrongly say two.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    struct case_t {
        std::string name;
        pass_two_threads_t threads;
        std::uint64_t values;
        std::uint64_t records;
        unsigned hardware;
        bool two;
    };
    // No values with no records stays on one thread, although 0 >= 2 * 0 holds.
    const std::vector<case_t> cases{
        {"samples alone", pass_two_threads_t::by_capture, 0, 1'000'000, 8, false},
        {"nothing at all", pass_two_threads_t::by_capture, 0, 0, 8, false},
        {"one value a sample", pass_two_threads_t::by_capture, 1'000'000, 1'000'000, 8, false},
        {"just under the rate", pass_two_threads_t::by_capture, 1'999'999, 1'000'000, 8, false},
        {"at the rate", pass_two_threads_t::by_capture, 2'000'000, 1'000'000, 8, true},
        {"twenty values a sample", pass_two_threads_t::by_capture, 20'000'000, 1'000'000, 8, true},
        {"counters without perf records", pass_two_threads_t::by_capture, 10, 0, 8, true},
        {"counts too large to multiply", pass_two_threads_t::by_capture, most, most / 2, 8, true},
        {"counts too large to multiply, under the rate", pass_two_threads_t::by_capture, most, most / 2 + 1, 8, false},
        {"one hardware thread", pass_two_threads_t::by_capture, 20'000'000, 1'000'000, 1, false},
        {"hardware threads unknown", pass_two_threads_t::by_capture, 20'000'000, 1'000'000, 0, false},
        {"serialized", pass_two_threads_t::one, 20'000'000, 1'000'000, 8, false},
        {"asked for two", pass_two_threads_t::two, 0, 1'000'000, 8, true},
        {"asked for two on one hardware thread", pass_two_threads_t::two, 0, 1'000'000, 1, false},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(runs_consumer_thread(c.threads, c.values, c.records, c.hardware), c.two) << c.name;
    }
}

}
}
