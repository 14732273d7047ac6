/*
 * Mirrors 200'000 assignments to the table in a std::unordered_map and requires the same size and
 * the same entry for each id, then checks in a small table that id 0 is an ordinary key, missing
 * until it is assigned.
 */
#include "zqcformat/pass_two/thread_id_table.hpp"

#include "zqcformat/pass_two/thread_entry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace corvane::zqcformat::pass_two {
namespace {

TEST(thread_id_table, agrees_with_a_hash_map_through_growth_and_reuse)
{
    // Runs of neighbouring ids, as a system hands them out, mixed with ids from anywhere and
    // reassignments of ids already there.
    std::vector<thread_entry_t> entries(64);
    // The fixed seed makes each run of the test draw the same ids.
    std::mt19937 random(7);
    thread_id_table_t table;
    std::unordered_map<std::uint32_t, thread_entry_t*> expected;
    std::uint32_t next_run = 100;
    for (int i = 0; i < 200'000; ++i) {
        std::uint32_t tid = 0;
        // A quarter of the draws take any 32-bit id, a quarter the next id of the run, and half an
        // id below next_run, which may be a new one, such as 57.
        switch (random() % 4) {
            case 0: tid = random(); break;
            case 1: tid = next_run++; break;
            default: tid = expected.empty() ? 1 : static_cast<std::uint32_t>(random() % next_run); break;
        }
        thread_entry_t* const entry = &entries[random() % entries.size()];
        table.assign(tid, entry);
        expected[tid] = entry;
    }
    EXPECT_EQ(table.size(), expected.size());
    for (const auto& [tid, entry] : expected) {
        ASSERT_EQ(table.find(tid), entry) << tid;
    }
    for (std::uint32_t tid : {0xFFFFFFFFu, 0x80000000u, 0u}) {
        // contains is asked first because expected[tid] would insert a missing id.
        EXPECT_EQ(table.find(tid), expected.contains(tid) ? expected[tid] : nullptr) << tid;
    }
}

TEST(thread_id_table, finds_nothing_for_an_id_never_assigned)
{
    thread_id_table_t table;
    thread_entry_t entry;
    EXPECT_EQ(table.find(0), nullptr);
    table.assign(0, &entry);
    EXPECT_EQ(table.find(0), &entry);
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_EQ(table.find(0xFFFFFFFFu), nullptr);
}

}
}
