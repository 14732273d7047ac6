/*
 * Checks which record a lookup by pid, time and address returns, first on small maps with answers
 * worked out by hand, then on random ones. The bucket walk serves as the reference, and the lookup
 * index has to give the same answer in each of its forms. Random seeds are fixed, so a failure
 * returns when the same build runs again.
 */
#include "jitdump/jitted_code_index.hpp"
#include "jitdump/jitted_code_map.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

namespace corvane::jitdump {
namespace {

// The pid is left unset because the map files a record under the pid passed to insert_load, not
// under the record's own.
jitted_code_record_t record(std::uint64_t timestamp, std::uint64_t addr, std::uint64_t size, const char* name)
{
    jitted_code_record_t r;
    r.timestamp = timestamp;
    r.code_addr = addr;
    r.code_size = size;
    r.name = name;
    return r;
}

/// Every lookup is asked twice: walking the buckets, and through the index.
void expect_find(jitted_code_map_t map, std::int32_t pid, std::uint64_t time, std::uint64_t address,
                 const char* expected, const char* label)
{
    // The walk goes first, since a built index would answer the later lookups. The map is the
    // function's own copy, so building the index leaves the caller's map as it was.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            map.build_lookup_index();
        }
        const jitted_code_record_t* found = map.find(pid, time, address);
        if (expected == nullptr) {
            EXPECT_EQ(found, nullptr) << label << " indexed " << indexed;
        } else {
            ASSERT_NE(found, nullptr) << label << " indexed " << indexed;
            EXPECT_EQ(found->name, expected) << label << " indexed " << indexed;
        }
    }
}

TEST(jitted_code_map, find_takes_the_newest_record_at_or_before_the_time_that_covers_the_address)
{
    jitted_code_map_t map;
    map.insert_load(1, record(10, 0x1000, 0x100, "old"));
    map.insert_load(1, record(20, 0x1000, 0x10, "newer small"));
    // At time 25 and address 0x1080 this is the nearest start in bucket 20, but a distance of 0 is
    // not below a size of 0. The search moves on to bucket 10, where "old" covers up to 0x10FF.
    map.insert_load(1, record(20, 0x1080, 0, "empty"));
    map.insert_load(1, record(30, 0x4000, 0x10, "moved"));
    // Start plus size is exactly 2^64, which wraps to 0, so comparing against an end address would
    // miss this code. The distance from the start to the last address is 0xF, below the size 0x10.
    map.insert_load(1, record(40, std::numeric_limits<std::uint64_t>::max() - 0xF, 0x10, "top"));
    // Start plus size wraps to 0xEFFF here, just below the start.
    map.insert_load(1, record(50, 0xF000, std::numeric_limits<std::uint64_t>::max(), "huge"));
    const struct {
        std::uint64_t time;
        std::uint64_t address;
        const char* expected;
        const char* label;
    } cases[] = {
        {9, 0x1000, nullptr, "before every bucket"},
        {10, 0x10FF, "old", "last byte at the load's own time"},
        {10, 0x1100, nullptr, "one past the end"},
        {15, 0x0FFF, nullptr, "below every start"},
        {25, 0x1008, "newer small", "the newest bucket covering wins"},
        {25, 0x1040, "old", "an older bucket covers what the newer record does not"},
        {25, 0x1080, "old", "a record of size 0 is never found"},
        {35, 0x4008, "moved", "later code"},
        {29, 0x4008, nullptr, "not yet loaded"},
        {45, std::numeric_limits<std::uint64_t>::max(), "top", "code ending at the top of the address space"},
        {55, std::numeric_limits<std::uint64_t>::max() - 1, "huge", "a size near 2^64 does not wrap"},
        {55, 0xEFFF, nullptr, "just below the huge code"},
    };
    for (const auto& c : cases) {
        expect_find(map, 1, c.time, c.address, c.expected, c.label);
    }
    expect_find(map, 2, 100, 0x1000, nullptr, "unknown pid");
}

// For 0x1200 the nearest start is 0x1100, at a distance of 0x100 against a size of 0x10, so the
// bucket gives nothing although "wide" reaches 0x1FFF. The index has to keep this rule too.
TEST(jitted_code_map, within_one_bucket_only_the_highest_start_below_the_address_counts)
{
    jitted_code_map_t map;
    map.insert_load(1, record(10, 0x1000, 0x1000, "wide"));
    map.insert_load(1, record(10, 0x1100, 0x10, "inner"));
    expect_find(map, 1, 10, 0x1108, "inner", "inside the inner record");
    expect_find(map, 1, 10, 0x1200, nullptr, "past the inner record the wide one is not consulted");
    expect_find(map, 1, 10, 0x1050, "wide", "below the inner record");
}

TEST(jitted_code_map, the_index_answers_as_the_walk_does_on_random_maps)
{
    std::mt19937_64 random(14);
    for (int round = 0; round < 20; ++round) {
        jitted_code_map_t map;
        static const char* names[] = {"a", "b", "c", "d"};
        for (int i = 0; i < 200; ++i) {
            // Starts lie 16 apart and sizes reach 79, so records often overlap, share a bucket or
            // have size 0. A repeated timestamp and address is ignored.
            map.insert_load(static_cast<std::int32_t>(random() % 2),
                            record(random() % 30, (random() % 64) * 16, random() % 80, names[i % 4]));
        }
        jitted_code_map_t indexed = map;
        indexed.build_lookup_index();
        for (int q = 0; q < 2000; ++q) {
            // Pid 2 has no records, and times and addresses run a little past the largest ones
            // stored, so misses are tested too.
            const auto pid = static_cast<std::int32_t>(random() % 3);
            const std::uint64_t time = random() % 34;
            const std::uint64_t address = random() % 1200;
            // The two maps own separate records, so their pointers differ. The walk's answer is
            // turned into the matching record of the indexed map through its timestamp and start
            // address.
            ASSERT_EQ(indexed.find(pid, time, address), map.find(pid, time, address) == nullptr
                          ? nullptr
                          : &indexed.processes.at(pid).at(map.find(pid, time, address)->timestamp)
                                 .at(map.find(pid, time, address)->code_addr))
                << round << " " << pid << " " << time << " " << address;
        }
    }
}

TEST(jitted_code_index, range_paints_and_the_tree_answer_as_the_walk_does)
{
    // Code mostly at fresh addresses, as runtimes place it, with some addresses reused later:
    // the default keeps per-range paints, a budget of none forces the tree.
    std::mt19937_64 random(3);
    jitted_code_map_t map;
    static const char* names[] = {"a", "b", "c"};
    for (int i = 0; i < 400; ++i) {
        // About one load in eight falls on one of 100 addresses below 0x1900. The rest step by
        // 0x80 with sizes up to 0x100, so neighbours can overlap.
        const std::uint64_t addr = random() % 8 == 0 ? (random() % 100) * 0x40 : 0x10000 + i * 0x80;
        map.insert_load(static_cast<std::int32_t>(i % 2), record(1 + random() % 300, addr, 1 + random() % 0x100, names[i % 3]));
    }
    // Its size reaches past the last address, so its end cannot be held in 64 bits.
    map.insert_load(0, record(150, std::numeric_limits<std::uint64_t>::max() - 0x20, 0x40, "open-ended"));
    map.insert_load(2, record(5, 0x1000, 0, "no code"));
    // Both indexes are built straight from this map and return pointers to its records, so answers
    // can be compared by pointer. The map must not change from here on.
    const jitted_code_index_t ranges(map);
    const jitted_code_index_t tree(map, 0);
    EXPECT_TRUE(ranges.has_range_paints(0));
    EXPECT_TRUE(ranges.has_range_paints(1));
    EXPECT_FALSE(tree.has_range_paints(0));
    EXPECT_FALSE(tree.has_range_paints(1));
    EXPECT_FALSE(ranges.has_range_paints(7));
    std::size_t found = 0;
    for (int q = 0; q < 20000; ++q) {
        const auto pid = static_cast<std::int32_t>(random() % 4);
        const std::uint64_t time = random() % 320;
        // A quarter of the queries fall in the top 64 addresses, which the other range would never
        // reach, to exercise the open-ended record.
        const std::uint64_t address = random() % 4 == 0 ? std::numeric_limits<std::uint64_t>::max() - random() % 0x40
                                                        : random() % (0x10000 + 400 * 0x80 + 0x200);
        // No index was built on the map itself, so this is the plain walk.
        const jitted_code_record_t* const walked = map.find(pid, time, address);
        ASSERT_EQ(ranges.find(pid, time, address), walked) << pid << " " << time << " " << address;
        ASSERT_EQ(tree.find(pid, time, address), walked) << pid << " " << time << " " << address;
        found += walked != nullptr ? 1 : 0;
    }
    // The queries reach code often enough to test the answers, not only the misses.
    EXPECT_GT(found, 1000u);
}

}
}
