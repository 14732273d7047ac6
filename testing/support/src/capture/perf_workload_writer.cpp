/*
 * Scripts a workload and gives it as three frames: the event attributes, the tasks already
 * running, and the timed records. Calls such as exec(), fork() and sample() build a record with
 * the event it belongs to and store it through add(), and perf_frame() sorts the records of each
 * CPU later, so calls need not follow time order. Records built here carry an id derived from
 * event and CPU, and attributes_frame() maps those ids to keys: 1 for sampling, 2 for side band
 * and higher ones for tracepoints.
 */
#include "test_support/capture/perf_workload_writer.hpp"

#include "test_support/capture/perf_abi.hpp"
#include "test_support/capture/perf_data_frame_builder.hpp"
#include "test_support/capture/proc_frame_builder.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace corvane::test {

namespace abi = perf_abi;

namespace {

/// One line of /proc/PID/maps for an executable mapping.
std::string maps_line(const workload_mapping_t& mapping)
{
    // Holds just the numeric columns, which have a bounded width; the path is appended as a
    // string, so its length does not matter.
    char line[96];
    // The end address is exclusive: start 0x1000 with length 0x2000 prints 1000-3000. The inode is
    // 1000 plus the path length, the formula mmap() also uses, so a path has the same inode in
    // both places.
    std::snprintf(line, sizeof line, "%llx-%llx r-xp %08llx fe:01 %u ",
                  static_cast<unsigned long long>(mapping.start),
                  static_cast<unsigned long long>(mapping.start + mapping.length),
                  static_cast<unsigned long long>(mapping.page_offset), 1000U + static_cast<unsigned>(mapping.path.size()));
    return line + mapping.path + "\n";
}

}

perf_workload_writer_t perf_workload_writer_t::with_context_switches(std::uint32_t cpu_count)
{
    pea_t sampling;
    // Added to the default sample type, since the constructor refuses an event without it.
    sampling.sample_type |= perf_abi::sample_identifier;
    pea_t side_band;
    side_band.config = 9;
    side_band.sample_period = 1;
    side_band.sample_type = perf_abi::sample_identifier | perf_abi::sample_tid | perf_abi::sample_time | perf_abi::sample_cpu;
    side_band.flag_bits |= perf_abi::flag_context_switch;
    return perf_workload_writer_t(sampling, side_band, cpu_count);
}

perf_workload_writer_t::perf_workload_writer_t(pea_t sampling, pea_t side_band, std::uint32_t cpu_count)
    : sampling_(std::move(sampling)), side_band_(std::move(side_band)), cpu_count_(cpu_count)
{
    // Looks at the members because the parameters have already been moved from.
    if (!sampling_.attribute().has(abi::sample_identifier) || !side_band_.attribute().has(abi::sample_identifier)) {
        throw std::invalid_argument("both events of a workload need IDENTIFIER to tell their records apart");
    }
}

perf_workload_writer_t& perf_workload_writer_t::running_process(std::uint32_t pid, const std::string& image,
                                                                const std::string& comm,
                                                                const std::vector<workload_mapping_t>& mappings)
{
    // The process is entered as its main thread, with the pid as tid. Tasks entered this way reach
    // tasks_frame() alone and leave no timed record.
    running_.push_back({{pid, pid}, image, comm, mappings});
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::running_thread(workload_task_t task, const std::string& comm)
{
    // A thread has no image or mappings of its own here, so tasks_frame() writes a comm entry for
    // it and no memory map.
    running_.push_back({task, "", comm, {}});
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::kernel_thread(std::uint32_t pid, const std::string& comm)
{
    // The empty image and the lack of mappings are what set a kernel thread apart from
    // running_process().
    running_.push_back({{pid, pid}, "", comm, {}});
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::exec(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                                     const std::string& comm)
{
    // The misc bit is all that tells this record from the one rename() writes.
    add(time, cpu, side_band_.comm({task.pid, task.tid, comm}, trailer(time, cpu, task), abi::misc_comm_exec));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::rename(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                                       const std::string& comm)
{
    add(time, cpu, side_band_.comm({task.pid, task.tid, comm}, trailer(time, cpu, task)));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::mmap(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                                     const workload_mapping_t& mapping)
{
    // Repeats what maps_line() prints: 254 and 1 are device fe:01, and protection 5 with flags 2
    // is a private mapping that can be read and executed, r-xp.
    const mmap2_t record{task.pid, task.tid, mapping.start, mapping.length, mapping.page_offset, 254, 1,
                         1000 + mapping.path.size(), 0, 5, 2, mapping.path};
    add(time, cpu, side_band_.mmap2(record, trailer(time, cpu, task)));
    return *this;
}

// Both ids of child and parent go into the record, so a new thread is a child whose pid equals the
// parent's, and a new process one whose pid differs.
perf_workload_writer_t& perf_workload_writer_t::fork(std::uint64_t time, std::uint32_t cpu, workload_task_t parent,
                                                     workload_task_t child)
{
    // The kernel writes the record into the child's context.
    add(time, cpu, side_band_.fork({child.pid, parent.pid, child.tid, parent.tid, time}, trailer(time, cpu, child)));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::exit(std::uint64_t time, std::uint32_t cpu, workload_task_t task)
{
    // The script does not track parents, so the task's own ids fill the parent fields.
    add(time, cpu, side_band_.exit({task.pid, task.pid, task.tid, task.tid, time}, trailer(time, cpu, task)));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::context_switch(std::uint64_t time, std::uint32_t cpu,
                                                               workload_task_t from, workload_task_t to)
{
    // One switch makes two records with the same time: the outgoing task's, naming the task that
    // comes next, and the incoming task's, naming the one before. The stable sort in
    // time_ordered_perf_frame() keeps them in this order.
    add(time, cpu, side_band_.switch_cpu_wide(to.pid, to.tid, trailer(time, cpu, from), abi::misc_switch_out));
    add(time, cpu, side_band_.switch_cpu_wide(from.pid, from.tid, trailer(time, cpu, to)));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::sample(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                                       const std::vector<std::uint64_t>& kernel_frames,
                                                       const std::vector<std::uint64_t>& user_frames)
{
    sample_t s;
    s.id = sampling_id(cpu);
    s.pid = task.pid;
    s.tid = task.tid;
    s.time = time;
    s.cpu = cpu;
    s.period = sampling_.attribute().sample_period;
    // Kernel frames come before user frames and each run opens with its marker: one kernel frame k
    // and user frames u and v give context_kernel, k, context_user, u, v. An empty run gets no
    // marker.
    if (!kernel_frames.empty()) {
        s.callchain.push_back(abi::context_kernel);
        s.callchain.insert(s.callchain.end(), kernel_frames.begin(), kernel_frames.end());
    }
    if (!user_frames.empty()) {
        s.callchain.push_back(abi::context_user);
        s.callchain.insert(s.callchain.end(), user_frames.begin(), user_frames.end());
    }
    const bool in_kernel = !kernel_frames.empty();
    // The address is the first frame of the kernel run, or else of the user run. With both empty
    // it is 0 and the sample is marked as user.
    s.ip = in_kernel ? kernel_frames.front() : (user_frames.empty() ? 0 : user_frames.front());
    add(time, cpu, sampling_.sample(s, in_kernel ? abi::misc_kernel : abi::misc_user));
    // Reached only when add() has accepted the CPU; tracepoint samples are not counted.
    ++samples_;
    return *this;
}

// Takes a finished record as it is; the time given here decides its place in the block and is not
// compared with a time inside the record.
perf_workload_writer_t& perf_workload_writer_t::record(std::uint64_t time, std::uint32_t cpu, perf_record_t record)
{
    add(time, cpu, std::move(record));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::tracepoint_event(std::int32_t key, std::int64_t format_id)
{
    // Refuses 0 and negative keys as well.
    if (key < 3) {
        throw std::invalid_argument("keys 1 and 2 are the workload's own events");
    }
    pea_t attribute;
    // Type 2 is perf's tracepoint type, for which config holds the id of the event format.
    attribute.type = 2;
    attribute.config = static_cast<std::uint64_t>(format_id);
    attribute.sample_period = 1;
    attribute.sample_type = abi::sample_identifier | abi::sample_ip | abi::sample_tid | abi::sample_time |
                            abi::sample_cpu | abi::sample_period | abi::sample_raw;
    attribute.flag_bits = abi::flag_disabled | abi::flag_sample_id_all;
    tracepoints_.emplace_back(key, perf_record_builder_t(attribute));
    return *this;
}

perf_workload_writer_t& perf_workload_writer_t::tracepoint(std::uint64_t time, std::uint32_t cpu, workload_task_t task,
                                                           std::int32_t key, const std::string& record)
{
    // The key must have been registered with tracepoint_event(), whose builder holds the attribute
    // the sample is encoded with; an unknown key falls through to the exception.
    for (const auto& [event_key, builder] : tracepoints_) {
        if (event_key == key) {
            sample_t s;
            s.id = tracepoint_id(key, cpu);
            s.pid = task.pid;
            s.tid = task.tid;
            s.time = time;
            s.cpu = cpu;
            // Matches the sample period that tracepoint_event() sets.
            s.period = 1;
            s.raw = record;
            add(time, cpu, builder.sample(s, abi::misc_kernel));
            return *this;
        }
    }
    throw std::invalid_argument("no tracepoint event has key " + std::to_string(key));
}

frame_t perf_workload_writer_t::attributes_frame() const
{
    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    // Each event is open on each CPU and has an id there: 2 CPUs and one tracepoint give 6 pairs.
    // Tracepoints registered after this call are missing from the frame.
    for (std::uint32_t cpu = 0; cpu < cpu_count_; ++cpu) {
        ids.emplace_back(sampling_id(cpu), 1);
        ids.emplace_back(side_band_id(cpu), 2);
        for (const auto& [key, builder] : tracepoints_) {
            ids.emplace_back(tracepoint_id(key, cpu), key);
        }
    }
    proc_frame_builder_t frame;
    frame.pea(sampling_.attribute(), 1).pea(side_band_.attribute(), 2);
    for (const auto& [key, builder] : tracepoints_) {
        frame.pea(builder.attribute(), key);
    }
    return frame.keys(ids).frame();
}

frame_t perf_workload_writer_t::tasks_frame() const
{
    proc_frame_builder_t frame;
    for (const running_t& task : running_) {
        frame.comm(task.task.pid, task.task.tid, task.image, task.comm);
        // Threads and kernel threads have no mappings, so they get no memory map entry rather than
        // an empty one.
        if (!task.mappings.empty()) {
            std::string maps;
            for (const workload_mapping_t& mapping : task.mappings) {
                maps += maps_line(mapping);
            }
            frame.memmap(task.task.pid, task.task.tid, maps);
        }
    }
    return frame.frame();
}

frame_t perf_workload_writer_t::perf_frame() const
{
    // The stored records are left as they are, so more can be added and the frame built again.
    return time_ordered_perf_frame(records_);
}

sample_id_t perf_workload_writer_t::trailer(std::uint64_t time, std::uint32_t cpu, workload_task_t task) const
{
    // Uses the side-band id because the records that take this trailer come from that event;
    // stream id and reserved word stay 0.
    return sample_id_t{task.pid, task.tid, time, side_band_id(cpu), 0, cpu, 0};
}

void perf_workload_writer_t::add(std::uint64_t time, std::uint32_t cpu, perf_record_t record)
{
    // attributes_frame() writes ids for CPUs below cpu_count_ only, so a record from another CPU
    // would carry an id without a key.
    if (cpu >= cpu_count_) {
        throw std::invalid_argument("CPU " + std::to_string(cpu) + " is not one of the workload's");
    }
    records_.push_back({time, cpu, std::move(record)});
}

}
