/*
 * Checks the counters that hand out track and job uids: where each starts, that they advance
 * separately, and that a counter at the invalid value raises an assertion.
 */
#include "data-source/opencl/cam_uid_allocator.hpp"

#include "core/assertion_failure.hpp"

#include <gtest/gtest.h>

namespace corvane::ds::opencl {
namespace {

TEST(cam_uid_allocator, tracks_start_after_the_host_track_and_jobs_at_one_independently)
{
    cam_uid_allocator_t uids;
    EXPECT_EQ(uids.next_track_uid(), cam_track_uid_t{2});
    EXPECT_EQ(uids.next_job_uid(), cam_job_uid_t{1});
    EXPECT_EQ(uids.next_track_uid(), cam_track_uid_t{3});
    EXPECT_EQ(uids.next_job_uid(), cam_job_uid_t{2});
}

TEST(cam_uid_allocator, an_exhausted_counter_is_an_assertion_and_hands_out_nothing)
{
    cam_uid_allocator_t uids;
    // The track counter holds the last valid uid, so one call succeeds and the next fails; the job
    // counter already holds the invalid value.
    uids.track_uid = 0xFFFFFFFEu;
    uids.job_uid = 0xFFFFFFFFu;
    EXPECT_EQ(uids.next_track_uid(), cam_track_uid_t{0xFFFFFFFEu});
    try {
        (void)uids.next_track_uid();
        FAIL() << "the track counter is exhausted";
    } catch (const corvane::assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "uid != cam_track_uid_t::invalid");
    }
    try {
        (void)uids.next_job_uid();
        FAIL() << "the job counter is exhausted";
    } catch (const corvane::assertion_failure_t& failure) {
        EXPECT_STREQ(failure.what(), "uid != cam_job_uid_t::invalid");
    }
    // The failed call must not advance the counter, so that a later call fails the same way.
    EXPECT_EQ(uids.job_uid, 0xFFFFFFFFu);
}

}
}
