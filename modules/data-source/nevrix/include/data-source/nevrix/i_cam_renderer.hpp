#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::nevrix {

/// The parent track uid that places a track at the top of the view.
inline constexpr std::uint32_t top_level_track_uid = 0xFFFFFFFFu;

/// Draws the neural-network timeline: one view, nested tracks and jobs with dependencies. It
/// knows nothing of passes: one implementation turns the calls into timeline events, the other
/// only into the channel's time bounds. Both hand out the same uids for the same calls.
/// Timestamps are raw values of the capture's perf clock; tid is the thread the call is filed under.
class i_cam_renderer_t {
public:
    virtual ~i_cam_renderer_t() = default;

    /// Counts the machine's track uids up and returns the new value (the first is 1).
    virtual std::uint32_t next_track_uid() = 0;
    /// Counts the machine's job uids up and returns the new value (the first is 1).
    virtual std::uint32_t next_job_uid() = 0;

    virtual void define_view(std::uint32_t tid, std::uint64_t timestamp) = 0;
    /// A parent of top_level_track_uid puts the track at the top of the view.
    virtual void define_track(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t parent_track_uid,
                              std::uint32_t track_uid, std::string_view name) = 0;
    virtual void job_start(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t track_uid, std::uint32_t job_uid,
                           std::string_view name) = 0;
    virtual void job_stop(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid) = 0;
    virtual void job_dependencies(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid,
                                  std::uint32_t dependency_job_uid) = 0;
    /// A whole job from start to end, waiting for the jobs of dependencies.
    virtual void job(std::uint32_t tid, std::uint64_t start, std::uint64_t end, std::uint32_t track_uid,
                     std::uint32_t job_uid, std::string name, std::vector<std::uint32_t> dependencies) = 0;
};

}
