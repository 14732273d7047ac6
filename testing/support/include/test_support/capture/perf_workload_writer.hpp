#pragma once

#include "test_support/capture/frame.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/pea.hpp"
#include "test_support/capture/perf_record_builder.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

/// One executable mapping of a process.
struct workload_mapping_t {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t page_offset = 0;
    std::string path;
};

/// A thread as its records name it.
struct workload_task_t {
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
};

/// Writes what a capture holds about several processes and kernel threads: the daemon's proc
/// records of the tasks alive when the capture starts (names, memory maps) and the perf records of
/// what they do next (exec, mmaps, forks, context switches, samples with call chains, exits), in
/// the kernel's layouts. Two events are recorded on every CPU: the sampling one (key 1, ids from
/// 11) and a side-band one (key 2, ids from 21) whose trailers carry pid, tid, time and CPU.
class perf_workload_writer_t {
public:
    perf_workload_writer_t(pea_t sampling, pea_t side_band, std::uint32_t cpu_count);

    /// A workload sampled with the sample identifier whose side band records context switches, as
    /// the channel captures' applications run.
    static perf_workload_writer_t with_context_switches(std::uint32_t cpu_count);

    std::uint64_t sampling_id(std::uint32_t cpu) const noexcept { return 11 + cpu; }
    std::uint64_t side_band_id(std::uint32_t cpu) const noexcept { return 21 + cpu; }

    // Tasks alive at the start: proc records.
    perf_workload_writer_t& running_process(std::uint32_t pid, const std::string& image, const std::string& comm,
                                            const std::vector<workload_mapping_t>& mappings);
    perf_workload_writer_t& running_thread(workload_task_t task, const std::string& comm);
    /// A kernel thread: a process without an executable.
    perf_workload_writer_t& kernel_thread(std::uint32_t pid, const std::string& comm);

    // What happens during the capture, at a perf clock time on a CPU.
    /// COMM with the exec bit: the task runs a new program.
    perf_workload_writer_t& exec(std::uint64_t time, std::uint32_t cpu, workload_task_t task, const std::string& comm);
    perf_workload_writer_t& rename(std::uint64_t time, std::uint32_t cpu, workload_task_t task, const std::string& comm);
    perf_workload_writer_t& mmap(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                 const workload_mapping_t& mapping);
    /// FORK: a new thread of the parent's process when `child.pid` is the parent's, else a process.
    perf_workload_writer_t& fork(std::uint64_t time, std::uint32_t cpu, workload_task_t parent, workload_task_t child);
    perf_workload_writer_t& exit(std::uint64_t time, std::uint32_t cpu, workload_task_t task);
    /// The switch-out record of `from` and the switch-in record of `to`, both CPU-wide.
    perf_workload_writer_t& context_switch(std::uint64_t time, std::uint32_t cpu, workload_task_t from,
                                           workload_task_t to);
    /// A sample whose call chain holds the kernel frames (innermost first) under the kernel
    /// marker, then the user frames under the user marker; ip is the first frame.
    perf_workload_writer_t& sample(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                   const std::vector<std::uint64_t>& kernel_frames,
                                   const std::vector<std::uint64_t>& user_frames);
    /// A record of another event of the capture (a perf group's sample), written into the CPU's
    /// ring buffer with the workload's own.
    perf_workload_writer_t& record(std::uint64_t time, std::uint32_t cpu, perf_record_t record);

    /// A tracepoint event under key (3 and above): type 2, config the format's id, sampling every
    /// hit with its raw record; its ids are 100 * key + cpu.
    perf_workload_writer_t& tracepoint_event(std::int32_t key, std::int64_t format_id);
    std::uint64_t tracepoint_id(std::int32_t key, std::uint32_t cpu) const noexcept
    {
        return 100 * static_cast<std::uint64_t>(key) + cpu;
    }
    /// A hit of the tracepoint event of key: a sample whose RAW field holds the record (laid out
    /// by the event's format), without a call chain.
    perf_workload_writer_t& tracepoint(std::uint64_t time, std::uint32_t cpu, workload_task_t task, std::int32_t key,
                                       const std::string& record);

    /// A proc frame with every attribute and its sample ids.
    frame_t attributes_frame() const;
    /// A proc frame with the names and memory maps of the tasks alive at the start.
    frame_t tasks_frame() const;
    /// A perf data frame: one block per CPU that has records, each in time order (equal times in
    /// the order they were added).
    frame_t perf_frame() const;
    /// The perf records so far, to share a perf data frame with another writer's.
    const std::vector<timed_perf_record_t>& records() const noexcept { return records_; }

    std::size_t sample_count() const noexcept { return samples_; }

private:
    struct running_t {
        workload_task_t task;
        std::string image;
        std::string comm;
        std::vector<workload_mapping_t> mappings;
    };

    sample_id_t trailer(std::uint64_t time, std::uint32_t cpu, workload_task_t task) const;
    void add(std::uint64_t time, std::uint32_t cpu, perf_record_t record);

    perf_record_builder_t sampling_;
    perf_record_builder_t side_band_;
    std::vector<std::pair<std::int32_t, perf_record_builder_t>> tracepoints_;
    std::uint32_t cpu_count_;
    std::vector<running_t> running_;
    std::vector<timed_perf_record_t> records_;
    std::size_t samples_ = 0;
};

}
