/*
 * Turns OpenCL commands and API calls into jobs on host-thread and queue tracks. Releasing a
 * command emits it at once, and a command without exact times also waits in a pending map until
 * its times arrive, a dependant pulls it in or the final flush takes it. Both passes run the same
 * steps and draw uids and colours in the same places, but pass one only extends the time range
 * while pass two writes jobs and definitions. The flush has to come last, because it defines the
 * context, device and queue tracks from the queues that received jobs.
 */
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"

#include "core/assertion_failure.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/warning.hpp"

#include <algorithm>
#include <cstdio>
#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external::opencl {
namespace {

using ds::opencl::cam_job_uid_t;
using ds::opencl::cam_track_uid_t;
using ds::opencl::opencl_command_chain_job_t;
using ds::opencl::opencl_command_t;

// Stands for an absent uid: a track without a parent, a job without a parent job, or no previous
// GPU job yet.
constexpr std::uint32_t no_uid = 0xFFFFFFFFu;
/// The task key of definitions that belong to no thread.
constexpr std::uint64_t no_task_key = ~std::uint64_t{0};

constexpr std::uint32_t uid_value(cam_track_uid_t uid) noexcept
{
    return static_cast<std::uint32_t>(uid);
}

constexpr std::uint32_t uid_value(cam_job_uid_t uid) noexcept
{
    return static_cast<std::uint32_t>(uid);
}

/// Takes the palette colour of the counter and moves the counter on: the four colours in turn.
std::uint32_t next_colour(std::uint64_t& counter) noexcept
{
    // The low two bits of the counter select 1 to 4 for the top byte: counter 0 gives 0x01000000,
    // 3 gives 0x04000000 and 4 gives 0x01000000 again.
    const auto colour = static_cast<std::uint32_t>(((counter & 3u) + 1u) << 24);
    ++counter;
    return colour;
}

std::string context_name(std::uint64_t id)
{
    if (id == 0) {
        return "Unknown Context";
    }
    // Holds up to 16 digits and the terminator. Identifiers that fit 32 bits are padded to 8
    // digits and larger ones to 16, so 0x1234 is shown as 00001234.
    char digits[17];
    std::snprintf(digits, sizeof digits, id > 0xFFFFFFFFu ? "%016llx" : "%08llx", static_cast<unsigned long long>(id));
    return std::string("OpenCL Context: 0x") + digits;
}

}

/// One command on its way through generate: its valid jobs, its tracks and how far its
/// dependencies have been resolved.
template <class Sink>
struct opencl_cam_generator_t<Sink>::generation_t {
    command_ptr command;
    std::vector<opencl_command_chain_job_t> jobs;
    std::uint32_t command_track = 0;
    std::uint32_t host_track = 0;
    std::vector<std::weak_ptr<opencl_command_t>> dependencies;
    std::size_t next_dependency = 0;
    /// The dependency at next_dependency was looked up among the pending commands already.
    bool pending_checked = false;
    std::vector<std::uint32_t> dependency_uids;
};

// Emits a command after any pending commands it depends on, working depth first. If A depends on
// pending B, B is begun and pushed on top of A; once B is finished and popped, A resumes at the
// same dependency and records B's uid. A command with no usable job ends the call before its
// dependencies are looked at.
template <class Sink>
void opencl_cam_generator_t<Sink>::generate(Sink& output, std::uint64_t ts, std::uint64_t thread_id,
                                            const command_ptr& command_object)
{
    CORVANE_CHECK(command_object != nullptr);
    // A dependency still waiting for its profiling times is generated before its dependant. The
    // commands in progress form an explicit stack, so a long chain of such dependencies does not
    // grow the call stack.
    std::vector<generation_t> stack(1);
    if (!begin_generation(output, ts, thread_id, command_object, stack.back())) {
        return;
    }
    while (!stack.empty()) {
        auto& current = stack.back();
        if (current.next_dependency == current.dependencies.size()) {
            finish_generation(output, current);
            stack.pop_back();
            continue;
        }
        // The link is weak, so a dependency that has been destroyed in the meantime is passed
        // over.
        const auto dependency = current.dependencies[current.next_dependency].lock();
        if (!dependency) {
            ++current.next_dependency;
            continue;
        }
        if (!current.pending_checked) {
            // Set before the lookup, so that on resuming after the pulled command this dependency
            // goes straight on to its uid.
            current.pending_checked = true;
            // Extraction removes the entry from the map, so commands that depend on each other
            // cannot pull the same entry in twice.
            if (auto pending = pending_commands_.extract(dependency->id)) {
                generation_t pulled;
                const auto& entry = pending.mapped();
                if (begin_generation(output, entry.timestamp, entry.thread_id, entry.command, pulled)) {
                    // The push may reallocate the stack and leave current dangling, so the loop
                    // must restart without touching it again.
                    stack.push_back(std::move(pulled));
                    continue;
                }
            }
        }
        // A dropped command emitted no job under its uid, so a dependency on it would point at
        // nothing.
        if (!dropped_uids_.contains(uid_value(dependency->uid))) {
            current.dependency_uids.push_back(uid_value(dependency->uid));
        }
        ++current.next_dependency;
        current.pending_checked = false;
    }
}

// Filters and repairs a command's jobs and fills the generation with all that finish_generation
// needs. It returns false if no job survives, having marked the command's uid as dropped so that
// dependants leave it out.
template <class Sink>
bool opencl_cam_generator_t<Sink>::begin_generation(Sink& output, std::uint64_t ts, std::uint64_t thread_id,
                                                    const command_ptr& command_object, generation_t& generation)
{
    auto& command = *command_object;
    if (command.jobs.empty()) {
        dropped_uids_.insert(uid_value(command.uid));
        return false;
    }

    auto& jobs = generation.jobs;
    jobs.reserve(command.jobs.size());
    // Only these two types have a track and a colour; track_for_command and colour_for_name fail
    // on others, so such jobs must be filtered out first.
    const bool typed = command.type == command_type::execution || command.type == command_type::memory;
    for (auto& record : command.jobs) {
        // With start 500 and end 0, a release at 900 gives an end of 900 and a release at 300
        // gives 500. The end thus never precedes the start, and the unsigned duration computed
        // later cannot wrap.
        if (record.start != 0 && record.end < record.start) {
            // The release was never seen: the job ends no earlier than the command's release.
            record.end = std::max(ts, record.start);
        }
        // A start of 0 counts as never started, and a start before the command was queued is
        // rejected as well.
        if (record.start == 0 || record.start < command.queue_time || !typed || !command.queue) {
            dropped_uids_.insert(uid_value(record.uid));
            continue;
        }
        if (!record.name || record.name->empty()) {
            record.name = "Unknown";
        }
        // The flag limits the warning to one per generator, however many jobs lack exact times.
        if (!timestamps_warning_given_ && command.type == command_type::execution && !record.has_profiling_times) {
            record_timestamps_warning(output);
        }
        // Copies the record, so the sort below leaves the order of the command's own job list
        // alone.
        jobs.emplace_back(record);
    }
    if (jobs.empty()) {
        dropped_uids_.insert(uid_value(command.uid));
        return false;
    }
    // The uid settles equal start times and keeps the order repeatable. After the sort, the front
    // job has the earliest start, which the chain job relies on.
    std::ranges::sort(jobs, [](const opencl_command_chain_job_t& left, const opencl_command_chain_job_t& right) {
        return std::pair(left.start, left.uid) < std::pair(right.start, right.uid);
    });

    generation.command = command_object;
    generation.command_track = uid_value(track_for_command(command.queue, command.type));
    generation.host_track = thread_track(output, thread_id);
    // Moves the dependencies out of the command, so generating the same command again starts with
    // an empty list.
    generation.dependencies = std::exchange(command.dependencies, {});
    return true;
}

// Requires a generation for which begin_generation returned true: jobs is then sorted and not
// empty, and the queue is set. Each job yields a zero-length call on the host track and a GPU job
// on the command track, and two or more jobs also yield one chain job spanning them.
template <class Sink>
void opencl_cam_generator_t<Sink>::finish_generation(Sink& output, generation_t& generation)
{
    const auto& command = *generation.command;
    const auto& queue = *command.queue;
    const auto& jobs = generation.jobs;
    if (jobs.size() >= 2) {
        std::uint64_t latest_end = 0;
        std::vector<std::uint32_t> job_uids;
        job_uids.reserve(jobs.size());
        for (const auto& job : jobs) {
            // Sorting by start does not order the ends. Jobs of 100 to 400 and 200 to 300 give a
            // chain named "2jobs" that starts at 100 and lasts 300, which the last job's end would
            // cut short.
            latest_end = std::max(latest_end, job.end);
            job_uids.push_back(uid_value(job.uid));
        }
        const auto earliest_start = jobs.front().start;
        emit_job(output, earliest_start, uid_value(queue.job_chain_track), uid_value(command.uid),
                 latest_end - earliest_start, next_colour(chain_colour_counter_), no_uid,
                 std::to_string(jobs.size()) + "jobs", std::move(job_uids));
        queues_with_jobs_.insert(queue.id);
        // Remembered so that the flush defines a "Job Chain" track only for queues that have such
        // a job.
        queues_with_job_chains_.insert(queue.id);
    }

    std::uint32_t previous_gpu_job = no_uid;
    for (const auto& job : jobs) {
        const auto colour = colour_for_name(job.name, command.type);
        const auto host_call = uid_value(model_.uids.next_job_uid());
        // Without a host time of its own, the call is placed at the time the command was queued.
        // Its uid is then given to the GPU job as parent, which ties the two together.
        emit_job(output, job.host_time.value_or(command.queue_time), generation.host_track, host_call, 0, colour,
                 no_uid, *job.name, {});
        // Dependants refer to the command's uid. A lone job carries that uid itself; with several
        // jobs the chain job already has it, so each GPU job keeps its own.
        const auto gpu_job = uid_value(jobs.size() == 1 ? command.uid : job.uid);
        // The first GPU job takes over the command's dependencies and each later one depends on
        // its predecessor: for jobs 7, 8 and 9, job 8 depends on 7 and job 9 on 8. The list is
        // moved from only once, because previous_gpu_job is set after the first round.
        auto gpu_dependencies = previous_gpu_job == no_uid ? std::move(generation.dependency_uids)
                                                           : std::vector<std::uint32_t>{previous_gpu_job};
        emit_job(output, job.start, generation.command_track, gpu_job, job.end - job.start, colour, host_call,
                 *job.name, std::move(gpu_dependencies));
        previous_gpu_job = gpu_job;
        queues_with_jobs_.insert(queue.id);
    }
}

// Takes the command out of the model and emits it. An unknown identifier is ignored, so a second
// release of the same command does nothing.
template <class Sink>
void opencl_cam_generator_t<Sink>::release_command(Sink& output, std::uint64_t ts, std::uint64_t thread_id,
                                                   std::uint64_t command_id)
{
    const auto found = model_.commands.find(command_id);
    if (found == model_.commands.end()) {
        return;
    }
    // Keep the command alive past its erasure from the map.
    const auto command = found->second;
    model_.commands.erase(found);
    if (command->has_all_profiling_times()) {
        generate(output, ts, thread_id, command);
        return;
    }
    // Emitted now with approximate times, and again once the exact times have all arrived.
    command->next_timestamps_job = 0;
    // The release time and thread are stored with the command, because a later generation must use
    // them and not those of the message that triggers it.
    if (pending_commands_.try_emplace(command_id, pending_command_t{ts, thread_id, command}).second) {
        generate(output, ts, thread_id, command);
    }
}

// Applies a pair of exact times to the closure's command and, if that completes a pending command,
// generates it again. A closure that is unknown or has no command yet is ignored.
template <class Sink>
void opencl_cam_generator_t<Sink>::set_closure_times(Sink& output, std::uint64_t closure_id, std::uint64_t start,
                                                     std::uint64_t end)
{
    const auto closure = model_.closures.find(closure_id);
    if (closure == model_.closures.end() || !closure->second->command) {
        return;
    }
    const auto& command = closure->second->command;
    command->set_job_times(start, end);
    const auto pending = pending_commands_.find(command->id);
    if (pending == pending_commands_.end()) {
        return;
    }
    // The pending entry usually holds the closure's own command, which has the pair already;
    // applying it again would fill the next job with the same times.
    if (pending->second.command != command) {
        pending->second.command->set_job_times(start, end);
    }
    if (pending->second.command->has_all_profiling_times()) {
        // The entry is moved out before the erase destroys it, and erased before generate runs, so
        // the dependency lookup there cannot find this command still pending.
        const auto entry = std::move(pending->second);
        pending_commands_.erase(pending);
        generate(output, entry.timestamp, entry.thread_id, entry.command);
    }
}

// Stores a call for the next emit_queue_jobs on the same thread. A value without a registered name
// is dropped, while one registered with an empty name is kept as "Unknown".
template <class Sink>
void opencl_cam_generator_t<Sink>::record_thread_api_call(std::uint64_t thread_id, std::uint64_t ts,
                                                          std::uint64_t value)
{
    const auto name = model_.api_names.find(value);
    if (name == model_.api_names.end()) {
        return;
    }
    thread_api_calls_[thread_id].push_back(api_call_t{name->second.empty() ? "Unknown" : name->second, ts});
}

// Removes the thread's whole entry along with its calls, so each call is handed out once and an
// unknown thread gives an empty list.
template <class Sink>
auto opencl_cam_generator_t<Sink>::take_thread_api_calls(std::uint64_t thread_id) -> std::vector<api_call_t>
{
    auto calls = thread_api_calls_.extract(thread_id);
    return calls ? std::move(calls.mapped()) : std::vector<api_call_t>{};
}

template <class Sink>
void opencl_cam_generator_t<Sink>::emit_queue_jobs(Sink& output, std::uint64_t thread_id, std::uint64_t queue_id)
{
    const auto calls = take_thread_api_calls(thread_id);
    // Returns before the queue is looked up, so that a block without calls neither creates a queue
    // nor marks one for track definition.
    if (calls.empty()) {
        return;
    }
    const auto queue = model_.get_or_create_queue(queue_id);
    queues_with_jobs_.insert(queue_id);
    for (const auto& call : calls) {
        // Each blocking call takes a fresh colour; the name keeps the first one for GPU jobs.
        const auto colour = next_colour(api_colour_counter_);
        // An existing entry is left alone, so a name seen again keeps its first colour in the map
        // although this job gets a new one.
        name_colours_.try_emplace(call.name, colour);
        emit_job(output, call.timestamp, uid_value(queue->sync_track), uid_value(model_.uids.next_job_uid()), 0,
                 colour, no_uid, call.name, {});
    }
}

template <class Sink>
void opencl_cam_generator_t<Sink>::flush_pending(Sink& output)
{
    // The map is emptied before the loop, since generate extracts from pending_commands_ and must
    // not alter the map being walked. This loop must also run before the queues are visited,
    // because it can add to queues_with_jobs_.
    const auto pending = std::exchange(pending_commands_, {});
    for (const auto& [id, entry] : pending) {
        generate(output, entry.timestamp, entry.thread_id, entry.command);
    }

    // Shared by all queues below, so a context or device that several queues have in common is
    // defined once.
    std::set<std::uint64_t> defined_contexts;
    std::set<cam_track_uid_t> defined_devices;
    std::set<std::uint64_t> defined_queues;
    // Ascending queue ids, so that queues bound here get the same numbers in both passes.
    for (const auto queue_id : queues_with_jobs_) {
        const auto found = model_.queues.find(queue_id);
        if (found == model_.queues.end()) {
            continue;
        }
        auto& queue = *found->second;
        // A queue that never got a device is bound now, because the track hierarchy needs one. It
        // falls back to context 0, shown as "Unknown Context", and to its own name or "Unknown
        // Device".
        if (!queue.device) {
            const auto context = queue.context ? queue.context : model_.get_or_create_context(0);
            queue.bind_device(context, queue.name.empty() ? std::string_view("Unknown Device") : queue.name);
        }
        define_context_tracks(output, queue, *queue.device, defined_contexts, defined_devices, defined_queues);
    }
}

// Gives equal names equal colours: the first use picks the colour and later uses find it without
// moving a counter. Execution and memory have counters of their own, but share the name map with
// each other and with blocking calls. The failing checks hold for jobs from begin_generation,
// which fills in names and drops other types.
template <class Sink>
std::uint32_t opencl_cam_generator_t<Sink>::colour_for_name(const std::optional<std::string>& name, command_type type)
{
    if (!name) {
        CORVANE_FAIL("Name is null");
    }
    if (type == command_type::unknown) {
        CORVANE_FAIL("Command type is unknown");
    }
    if (type != command_type::execution && type != command_type::memory) {
        CORVANE_FAIL("Unexpected command type");
    }
    const auto found = name_colours_.find(*name);
    if (found != name_colours_.end()) {
        return found->second;
    }
    const auto colour =
        next_colour(type == command_type::execution ? execution_colour_counter_ : memory_colour_counter_);
    name_colours_.emplace(*name, colour);
    return colour;
}

template <class Sink>
ds::opencl::cam_track_uid_t
opencl_cam_generator_t<Sink>::track_for_command(const std::shared_ptr<ds::opencl::opencl_queue_t>& queue,
                                                command_type type) const
{
    if (!queue) {
        CORVANE_FAIL("Queue is null");
    }
    switch (type) {
    case command_type::execution:
        return queue->execution_track;
    case command_type::memory:
        return queue->memory_track;
    case command_type::unknown:
        CORVANE_FAIL("Command type is unknown");
    }
    CORVANE_FAIL("Unexpected command type");
}

// Defines the tracks from the outside in, context, device, queue and then the queue's own, so that
// a parent precedes its children. The three sets record what is already defined, and the device
// must have its context set.
template <class Sink>
void opencl_cam_generator_t<Sink>::define_context_tracks(Sink& output, const ds::opencl::opencl_queue_t& queue,
                                                         const ds::opencl::opencl_device_t& device,
                                                         std::set<std::uint64_t>& defined_contexts,
                                                         std::set<cam_track_uid_t>& defined_devices,
                                                         std::set<std::uint64_t>& defined_queues)
{
    const auto& context = *device.context;
    if (defined_contexts.insert(context.id).second) {
        define_track(output, no_uid, uid_value(context.uid), context_name(context.id));
    }
    // Devices belong to their context: two contexts' devices of one name are two tracks.
    if (defined_devices.insert(device.uid).second) {
        define_track(output, uid_value(context.uid), uid_value(device.uid), device.name);
    }
    if (!defined_queues.insert(queue.id).second) {
        return;
    }
    // The number shown comes from the device's own table of queues; a queue missing from it gets
    // no tracks.
    const auto number = device.queues.find(queue.id);
    if (number == device.queues.end()) {
        return;
    }
    const auto queue_track = uid_value(queue.queue_track);
    define_track(output, uid_value(device.uid), queue_track, "Queue " + std::to_string(number->second));
    if (queues_with_job_chains_.contains(queue.id)) {
        define_track(output, queue_track, uid_value(queue.job_chain_track), "Job Chain");
    }
    define_track(output, queue_track, uid_value(queue.execution_track), "Execution");
    define_track(output, queue_track, uid_value(queue.sync_track), "Sync");
    define_track(output, queue_track, uid_value(queue.memory_track), "Memory");
}

// Writes a track definition in pass two. The first call also writes the view and the "Host" track,
// which must exist before thread tracks can name it as parent. Pass one only marks its output as
// untimed.
template <class Sink>
void opencl_cam_generator_t<Sink>::define_track(Sink& output, std::uint32_t parent_uid, std::uint32_t uid,
                                                const std::string& name)
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        if (!view_defined_) {
            output.write_view_definition(opencl_view_id, no_task_key, "OpenCL");
            output.write_track_definition(opencl_view_id, no_task_key, no_uid, host_track_uid_, "Host");
            view_defined_ = true;
        }
        output.write_track_definition(opencl_view_id, no_task_key, parent_uid, uid, name);
    } else {
        output.set_untimed_output();
        view_defined_ = true;
    }
}

template <class Sink>
void opencl_cam_generator_t<Sink>::emit_job(Sink& output, std::uint64_t start, std::uint32_t track_uid,
                                            std::uint32_t job_uid, std::uint64_t duration, std::uint32_t colour,
                                            std::uint32_t parent_job_uid, const std::string& name,
                                            std::vector<std::uint32_t> dependency_uids)
{
    const state::timestamp_tuple_t time{state::clock_source_t::perf_clockid, start};
    // Pass two maps the start to output time and writes the job with its duration. Pass one
    // extends its range by the start alone, so the duration plays no part there.
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        output.push(output.map(time), pass_two::cam_job_event_t<pass_two::task_id_t>{
                                          .view_uid = opencl_view_id,
                                          .job_uid = job_uid,
                                          .track_uid = track_uid,
                                          .duration = static_cast<std::int64_t>(duration),
                                          .colour = colour,
                                          .value = parent_job_uid,
                                          .task = std::nullopt,
                                          .name = name,
                                          .label = {},
                                          .dependencies = std::move(dependency_uids),
                                      });
    } else {
        output.extend(time);
    }
}

// Creates a thread's track on first use and returns the same uid afterwards. The uid is drawn in
// both passes, which keeps the numbers that follow in step.
template <class Sink>
std::uint32_t opencl_cam_generator_t<Sink>::thread_track(Sink& output, std::uint64_t thread_id)
{
    const auto found = thread_tracks_.find(thread_id);
    if (found != thread_tracks_.end()) {
        return found->second;
    }
    const auto uid = uid_value(model_.uids.next_track_uid());
    thread_tracks_.emplace(thread_id, uid);
    define_track(output, host_track_uid_, uid, "Thread " + std::to_string(thread_id));
    return uid;
}

template <class Sink>
void opencl_cam_generator_t<Sink>::record_timestamps_warning(Sink& output)
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        output.add_warning(analysis::warning_t{
            .title = "OpenCL Timestamps",
            .category = analysis::warning_category_t::opencl,
            .severity = analysis::warning_severity_t::low,
            .text = "OpenCL command start/stop times are approximate. For precise times, ensure the "
                    "CL_QUEUE_PROFILING_ENABLE flag is set when you create a command queue with "
                    "clCreateCommandQueue.",
        });
    } else {
        output.set_untimed_output();
    }
    // Set in both passes, outside the branch, so that begin_generation stops asking in either one.
    timestamps_warning_given_ = true;
}

template class opencl_cam_generator_t<pass_one_sink_t>;
template class opencl_cam_generator_t<pass_two_sink_t>;

}
