#pragma once

#include "data-source/nevrix/i_cam_renderer.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::ds::nevrix::testing {

/// Hands out uids as the machine's counters do (each starts at 0 and counts up) and records each
/// drawing call as one line: the operation and its arguments, a top-level parent as "top".
class recording_renderer_t final : public i_cam_renderer_t {
public:
    std::vector<std::string> lines;
    /// Off, the calls are only counted up in `calls`.
    bool recording = true;
    std::size_t calls = 0;
    std::uint32_t track_uids = 0;
    std::uint32_t job_uids = 0;

    std::uint32_t next_track_uid() override { return ++track_uids; }
    std::uint32_t next_job_uid() override { return ++job_uids; }
    void define_view(std::uint32_t tid, std::uint64_t timestamp) override;
    void define_track(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t parent_track_uid,
                      std::uint32_t track_uid, std::string_view name) override;
    void job_start(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t track_uid, std::uint32_t job_uid,
                   std::string_view name) override;
    void job_stop(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid) override;
    void job_dependencies(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid,
                          std::uint32_t dependency_job_uid) override;
    void job(std::uint32_t tid, std::uint64_t start, std::uint64_t end, std::uint32_t track_uid, std::uint32_t job_uid,
             std::string name, std::vector<std::uint32_t> dependencies) override;

private:
    void record(std::string line);
};

}
