#pragma once

#include "data-source/opencl/cam_uid_allocator.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ds::opencl {

class opencl_queue_t;
struct opencl_kernel_t;

/// An enqueued OpenCL command; it runs on the GPU as one job or several.
class opencl_command_t {
public:
    enum class command_type : std::uint32_t {
        unknown = 0,
        /// Runs a kernel on the GPU.
        execution = 1,
        /// Any other command bound to a queue.
        memory = 2,
    };

    /// One GPU job of the command. Times are raw clock-source-4 values, 0 when not set.
    struct job_record_t {
        cam_job_uid_t uid = cam_job_uid_t::invalid;
        /// When the host bound the job's kernel.
        std::optional<std::uint64_t> host_time;
        /// The kernel name or the host API name.
        std::optional<std::string> name;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        /// Start and end are the driver's exact profiling times rather than the approximate retain
        /// and release times.
        bool has_profiling_times = false;
    };

    /// A new command with a job uid of its own and no jobs yet.
    opencl_command_t(std::uint64_t command_id, cam_uid_allocator_t& uids);

    /// The record at the cursor, appended (with a new job uid) when the cursor is past the last
    /// one; the cursor then points just past the record used.
    job_record_t& job_at_cursor(std::uint64_t& cursor);

    /// The next kernel record gets the host time and the kernel's name when it has one. An empty
    /// kernel is the assertion failure "kernel != nullptr".
    void add_kernel(std::uint64_t host_time, const std::shared_ptr<opencl_kernel_t>& kernel);

    /// The next API-name record takes the name unless it has one already.
    void set_api_name(std::string_view api_name);

    /// The next time-pair record takes exact times; a pair with end before start only moves the
    /// cursor on.
    void set_job_times(std::uint64_t start_time, std::uint64_t end_time);

    /// Whether every record has exact times (true without records).
    [[nodiscard]] bool has_all_profiling_times() const noexcept;

    std::uint64_t id;
    cam_job_uid_t uid;
    /// The model's allocator, for the uids of records appended later.
    cam_uid_allocator_t* allocator;
    /// Commands that must finish first, in arrival order; they are not kept alive by this.
    std::vector<std::weak_ptr<opencl_command_t>> dependencies;
    std::vector<job_record_t> jobs;
    std::shared_ptr<opencl_queue_t> queue;
    /// Each kind of information fills the records in order through its own cursor, so the n-th
    /// kernel, API name and time pair describe the same n-th job.
    std::uint64_t next_timestamps_job = 0;
    std::uint64_t next_api_name_job = 0;
    std::uint64_t next_kernel_job = 0;
    /// When the command was bound to its queue.
    std::uint64_t queue_time = 0;
    command_type type = command_type::unknown;
};

/// The copy of one valid job record that the timeline sorts and emits.
struct opencl_command_chain_job_t : opencl_command_t::job_record_t {
    explicit opencl_command_chain_job_t(const opencl_command_t::job_record_t& record) : job_record_t(record) {}
};

/// An OpenCL event with the commands that signal it, in arrival order (repeats kept).
struct opencl_event_t {
    std::uint64_t id = 0;
    std::vector<std::shared_ptr<opencl_command_t>> commands;
};

}
