/*
 * Checks how the tracker recognises the sync thread, and its clock offset, from the thread names
 * it observes. A name such as "qvz-5000-" carries a number that is multiplied by 1000 and set
 * against the time of the observation. The first such name only makes its thread a candidate; a
 * second one with a larger number from the same thread confirms it. The order of the observations
 * is therefore part of each case.
 */
#include "zqcformat/pass_one/pelluxd_modern_sync_thread_tracker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::zqcformat::state {
namespace {

constexpr std::uint64_t none = pelluxd_modern_sync_thread_tracker_t::no_offset;
// Large enough that subtracting the scaled numbers in the valid names never wraps below zero.
constexpr std::uint64_t t0 = 10'000'000'000;

struct comm_t {
    std::int32_t tid;
    std::string comm;
    std::uint64_t time;
};

// The offset is the observation time minus the scaled number, and the lowest one is kept. In the
// case with names up to 8000, these are t0 - 5'000'000, then t0 - 5'001'000, then t0 - 4'500'000,
// so the second stays.
TEST(pelluxd_modern_sync_thread_tracker, finds_the_sync_thread_and_its_offset_from_comm_sequences)
{
    struct case_t {
        const char* name;
        std::vector<comm_t> comms;
        // Zero as long as no sync thread is known.
        std::int32_t sync_tid;
        std::uint64_t offset;
        std::int32_t candidate_tid;
        // Holds the scaled number of the candidate's name, not a time difference. It keeps its
        // value after the thread is confirmed, and is 0 rather than no_offset without a candidate.
        std::uint64_t candidate_offset;
    };
    const case_t cases[] = {
        {"one name makes a candidate", {{7, "qvz-5000-", t0}}, 0, none, 7, 5'000'000},
        {"a second, later name makes the sync thread",
         {{7, "qvz-5000-", t0}, {7, "qvz-6000-", t0 + 1'100'000}},
         7, t0 + 1'100'000 - 6'000'000, 7, 5'000'000},
        {"another thread's name in between drops the candidate",
         {{7, "qvz-5000-", t0}, {8, "qvz-5000-", t0 + 10}, {7, "qvz-6000-", t0 + 1'000'000}},
         0, none, 7, 6'000'000},
        {"a second name that is not later keeps the candidate",
         {{7, "qvz-6000-", t0}, {7, "qvz-5000-", t0 + 10}},
         0, none, 7, 6'000'000},
        {"later names of the sync thread lower the offset only",
         {{7, "qvz-5000-", t0}, {7, "qvz-6000-", t0 + 1'000'000}, {7, "qvz-7000-", t0 + 1'999'000},
          {7, "qvz-8000-", t0 + 3'500'000}},
         7, t0 + 1'999'000 - 7'000'000, 7, 5'000'000},
        {"other threads are ignored once the sync thread is known",
         {{7, "qvz-5000-", t0}, {7, "qvz-6000-", t0 + 1'000'000}, {9, "qvz-9000-", t0}, {9, "pellux-sync-0", t0}},
         7, t0 + 1'000'000 - 6'000'000, 7, 5'000'000},
        {"zero and unreadable numbers are ignored without a sync thread",
         {{7, "qvz-5000-", t0}, {8, "qvz-0-", t0}, {8, "qvz-x-", t0}, {8, "qvz--7-", t0}},
         0, none, 7, 5'000'000},
        {"from the sync thread they count as zero",
         {{7, "qvz-5000-", t0}, {7, "qvz-6000-", t0 + 1'000'000}, {7, "qvz-x-", t0 - 6'000'000}},
         7, t0 - 6'000'000, 7, 5'000'000},
        {"a plus sign is read", {{7, "qvz-+7-", t0}}, 0, none, 7, 7'000},
        {"five characters are not a sync name", {{7, "qvz--", t0}}, 0, none, 0, 0},
        {"an overflowing number reads as zero", {{7, "qvz-18446744073709551616-", t0}}, 0, none, 0, 0},
        {"other names are ignored", {{7, "qvz-5000", t0}, {7, "xqvz-5000-", t0}, {7, "bash", t0}}, 0, none, 0, 0},
        {"the plain sync name makes the sync thread without an offset", {{4, "pellux-sync-0", t0}}, 4, none, 0, 0},
        {"the plain sync thread takes its offset from its later names",
         {{4, "pellux-sync-0", t0}, {4, "qvz-2000-", t0 + 2'000'000}},
         4, t0, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh tracker for each case, since a known sync thread makes it ignore other threads.
        pelluxd_modern_sync_thread_tracker_t tracker;
        for (const auto& comm : c.comms) {
            tracker.observe_comm(comm.tid, comm.comm, comm.time);
        }
        EXPECT_EQ(tracker.sync_tid(), c.sync_tid) << c.name;
        EXPECT_EQ(tracker.offset(), c.offset) << c.name;
        EXPECT_EQ(tracker.candidate_tid(), c.candidate_tid) << c.name;
        EXPECT_EQ(tracker.candidate_offset(), c.candidate_offset) << c.name;
    }
}

// The first two names would confirm thread 7 in an enabled tracker, as the table above shows, and
// the plain name would be enough on its own. Disabling comes first, so none of them leaves a
// trace.
TEST(pelluxd_modern_sync_thread_tracker, nosync_leaves_the_tracker_unchanged)
{
    pelluxd_modern_sync_thread_tracker_t tracker;
    tracker.disable();
    tracker.observe_comm(7, "qvz-5000-", t0);
    tracker.observe_comm(7, "qvz-6000-", t0 + 1'000'000);
    tracker.observe_comm(8, "pellux-sync-0", t0);
    EXPECT_EQ(tracker.sync_tid(), 0);
    EXPECT_EQ(tracker.candidate_tid(), 0);
    EXPECT_EQ(tracker.offset(), none);
}

}
}
