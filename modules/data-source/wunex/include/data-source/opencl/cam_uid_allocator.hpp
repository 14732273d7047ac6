#pragma once

#include <cstdint>

namespace corvane::ds::opencl {

/// The uid of a timeline track; 0xFFFFFFFF is none.
enum class cam_track_uid_t : std::uint32_t { invalid = 0xFFFFFFFFu };

/// The uid of a timeline job; 0xFFFFFFFF is none.
enum class cam_job_uid_t : std::uint32_t { invalid = 0xFFFFFFFFu };

/// Hands out the uids of the OpenCL timeline's tracks and jobs, two independent number spaces.
/// Track uid 1 belongs to the "Host" track, so tracks start at 2; uid 0 is never handed out.
class cam_uid_allocator_t {
public:
    /// The next track uid; running into 0xFFFFFFFF is the assertion failure
    /// "uid != cam_track_uid_t::invalid".
    cam_track_uid_t next_track_uid();
    /// The next job uid; running into 0xFFFFFFFF is the assertion failure
    /// "uid != cam_job_uid_t::invalid".
    cam_job_uid_t next_job_uid();

    std::uint32_t track_uid = 2;
    std::uint32_t job_uid = 1;
};

}
