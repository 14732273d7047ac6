/*
 * Payloads that describe a timeline as views, tracks within views, and jobs on tracks, linked by
 * uid instead of by pointer. A job arrives whole with its duration, or as a start and a stop.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::zqcformat::pass_two {

// Timeline (CAM) views, tracks and jobs.

template <class Task>
struct cam_job_dependencies_event_t {
    std::uint32_t view_uid = 0;
    std::uint32_t job_uid = 0;
    std::uint32_t value = 0;
    std::optional<Task> task;
    // Carries dependencies apart from the job itself, which suits a started job, since
    // cam_job_start_event_t has no such list.
    std::vector<std::uint32_t> dependencies;
};

template <class Task>
struct cam_job_event_t {
    std::uint32_t view_uid = 0;
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    /// Nanoseconds from the job's start, which is the event's time.
    std::int64_t duration = 0;
    std::uint32_t colour = 0;
    std::uint32_t value = 0;
    std::optional<Task> task;
    std::string name;
    std::string label;
    std::vector<std::uint32_t> dependencies;
};

template <class Task>
struct cam_job_start_event_t {
    std::uint32_t view_uid = 0;
    std::uint32_t job_uid = 0;
    std::uint32_t track_uid = 0;
    std::uint32_t colour = 0;
    std::optional<Task> task;
    std::string name;
    std::string label;
};

template <class Task>
struct cam_job_stop_event_t {
    // A stop names no track; view_uid and job_uid lead back to the start. A start at 1000 ns and a
    // stop at 1250 ns span a duration of 250.
    std::uint32_t view_uid = 0;
    std::uint32_t job_uid = 0;
    std::optional<Task> task;
};

template <class Task>
struct cam_track_definition_event_t {
    Task task;
    std::uint32_t view_uid = 0;
    std::uint32_t track_uid = 0;
    std::uint32_t parent_track_uid = 0;
    std::string name;
};

template <class Task>
struct cam_view_definition_event_t {
    Task task;
    std::uint32_t view_uid = 0;
    std::string name;
};

}
