/*
 * Checks how AUX records build two tables per CPU: the end positions, which grow only when the end
 * moves, and the ranges, which take each accepted record. An end is offset plus size, and a new
 * one must follow the last in both time and position. The tests feed a tracker one record after
 * another and read the tables back, also after a refusal, which must leave the ranges as they
 * were.
 */
#include "zqcformat/pass_one/perf_aux_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "core/codec_error.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace corvane::zqcformat::state {
namespace {

timestamp_tuple_t perf_time(std::uint64_t t)
{
    return {clock_source_t::perf_clock, t};
}

TEST(perf_aux_tracker, appends_records_that_move_on_and_merges_the_flags_of_a_repeated_end)
{
    perf_aux_tracker_t aux;
    aux.add_aux_record(0, 2, perf_time(100), 0, 4096, 0);
    aux.add_aux_record(0, 2, perf_time(200), 4096, 4096, 0x01);
    // The same end again, later: its flags join the last entry's low flags.
    aux.add_aux_record(0, 2, perf_time(250), 8192, 0, 0x08);
    aux.add_aux_record(0, 2, perf_time(250), 8192, 0, 0x10);
    // Time 50 is earlier than anything on CPU 2, yet it is accepted, because order is kept for
    // each CPU by itself.
    aux.add_aux_record(0, 3, perf_time(50), 0, 64, 0);

    const std::vector<aux_position_entry_t> cpu2{{perf_time(100), 4096, 0}, {perf_time(200), 8192, 0x09}};
    EXPECT_EQ(aux.positions().at(0).at(2).size(), 2u);
    EXPECT_EQ(aux.positions().at(0).at(2)[0], cpu2[0]);
    EXPECT_EQ(aux.positions().at(0).at(2)[1], (aux_position_entry_t{perf_time(200), 8192, 0x19}));
    // The two empty records at 8192 add no position but do add a range each, so the tables differ
    // in length: two positions, four ranges.
    const std::vector<aux_range_entry_t> ranges{{0, 4096}, {4096, 4096}, {8192, 0}, {8192, 0}};
    EXPECT_EQ(aux.ranges().at(0).at(2), ranges);
    EXPECT_EQ(aux.positions().at(0).at(3).size(), 1u);
}

TEST(perf_aux_tracker, rejects_records_out_of_time_or_position_order)
{
    struct case_t {
        const char* name;
        timestamp_tuple_t second_time;
        std::uint64_t second_offset;
        std::uint64_t second_size;
        std::string message;
    };
    // Each second record follows one that ends at 4096 at time 100. An end of 4097 needs a later
    // time, the same end of 4096 also allows an equal one, and an end of 100 fails even at time
    // 300.
    const case_t cases[] = {
        {"further end at the same time", perf_time(100), 4096, 1, "last.timestamp < timestamp"},
        {"same end, earlier", perf_time(99), 0, 4096, "last.timestamp <= timestamp"},
        {"an end before the last one", perf_time(300), 0, 100, "last.aux_offset == aux_pos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        perf_aux_tracker_t aux;
        aux.add_aux_record(0, 0, perf_time(100), 0, 4096, 0);
        try {
            aux.add_aux_record(0, 0, c.second_time, c.second_offset, c.second_size, 0);
            ADD_FAILURE() << "accepted";
        }
        catch (const assertion_failure_t& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(aux.ranges().at(0).at(0).size(), 1u) << "a rejected record adds no range";
    }
}

TEST(perf_aux_tracker, a_range_ending_beyond_the_position_space_is_a_malformed_record)
{
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    struct case_t {
        const char* name;
        std::uint64_t offset;
        std::uint64_t size;
        bool accepted;
    };
    // The first case ends exactly at the maximum. The second wraps to 0 and the third to 8191,
    // which lies past the last end of 4096 and would pass as a move forward, so overflow needs a
    // check of its own.
    const case_t cases[] = {
        {"the last position", top - 4096, 4096, true},
        {"one byte beyond", top - 4095, 4096, false},
        {"a size of all ones", 8192, top, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        perf_aux_tracker_t aux;
        aux.add_aux_record(0, 0, perf_time(100), 0, 4096, 0);
        try {
            aux.add_aux_record(0, 0, perf_time(200), c.offset, c.size, 0);
            EXPECT_TRUE(c.accepted);
        }
        catch (const codec_exception_t& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.code(), codec_error_t::invalid_spe_byte_sequence);
            EXPECT_EQ(aux.ranges().at(0).at(0).size(), 1u) << "a rejected record adds no range";
        }
    }
}

TEST(perf_aux_tracker, the_same_end_on_another_clock_cannot_be_ordered)
{
    perf_aux_tracker_t aux;
    aux.add_aux_record(0, 0, perf_time(100), 0, 4096, 0);
    // The clocks differ, so 5 against 100 says nothing about order, and the call throws.
    EXPECT_THROW(aux.add_aux_record(0, 0, {clock_source_t::monotonic_delta, 5}, 0, 4096, 0), std::invalid_argument);
}

}
}
