/*
 * Collects the jobs of one command from kernel, name and timing messages that arrive
 * independently. Each kind of message has its own cursor into jobs, so the n-th kernel, the n-th
 * API name and the n-th pair of times meet in the same record, whichever comes first.
 */
#include "data-source/opencl/opencl_command.hpp"

#include "core/assertion_failure.hpp"
#include "data-source/opencl/opencl_closure.hpp"

#include <algorithm>

namespace corvane::ds::opencl {

opencl_command_t::opencl_command_t(std::uint64_t command_id, cam_uid_allocator_t& uids)
    : id(command_id), uid(uids.next_job_uid()), allocator(&uids)
{
}

// Adds a record only when the cursor is at the end: with two records, a cursor of 2 creates the
// third, while a cursor of 0 returns the first and moves to 1.
opencl_command_t::job_record_t& opencl_command_t::job_at_cursor(std::uint64_t& cursor)
{
    if (cursor < jobs.size()) {
        return jobs[static_cast<std::size_t>(cursor++)];
    }
    const auto job_uid = allocator->next_job_uid();
    auto& record = jobs.emplace_back();
    record.uid = job_uid;
    cursor = jobs.size();
    return record;
}

void opencl_command_t::add_kernel(std::uint64_t host_time, const std::shared_ptr<opencl_kernel_t>& kernel)
{
    CORVANE_CHECK(kernel != nullptr);
    auto& record = job_at_cursor(next_kernel_job);
    record.host_time = host_time;
    // A kernel name replaces an API name, while set_api_name only fills a gap.
    if (!kernel->name.empty()) {
        record.name = kernel->name;
    }
}

void opencl_command_t::set_api_name(std::string_view api_name)
{
    auto& record = job_at_cursor(next_api_name_job);
    if (!record.name) {
        record.name = std::string(api_name);
    }
}

void opencl_command_t::set_job_times(std::uint64_t start_time, std::uint64_t end_time)
{
    auto& record = job_at_cursor(next_timestamps_job);
    // Reversed times are dropped, but the cursor has already moved, so later pairs still line up.
    if (end_time >= start_time) {
        record.start = start_time;
        record.end = end_time;
        record.has_profiling_times = true;
    }
}

bool opencl_command_t::has_all_profiling_times() const noexcept
{
    // Also true when there are no jobs.
    return std::ranges::all_of(jobs, [](const job_record_t& record) { return record.has_profiling_times; });
}

}
