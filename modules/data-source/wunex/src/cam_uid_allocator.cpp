/*
 * Hands out track and job uids from two running counters, each value checked not to be the invalid
 * uid before its counter moves on.
 */
#include "data-source/opencl/cam_uid_allocator.hpp"

#include "core/assertion_failure.hpp"

namespace corvane::ds::opencl {

cam_track_uid_t cam_uid_allocator_t::next_track_uid()
{
    const auto uid = static_cast<cam_track_uid_t>(track_uid);
    CORVANE_CHECK(uid != cam_track_uid_t::invalid);
    ++track_uid;
    return uid;
}

cam_job_uid_t cam_uid_allocator_t::next_job_uid()
{
    const auto uid = static_cast<cam_job_uid_t>(job_uid);
    CORVANE_CHECK(uid != cam_job_uid_t::invalid);
    ++job_uid;
    return uid;
}

}
