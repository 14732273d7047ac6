#pragma once

#include "data-source/opencl/opencl_model.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/pass_one_sink.hpp"
#include "zqcformat/external/pass_two_sink.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::zqcformat::external::opencl {

/// The view of every OpenCL timeline record and job.
inline constexpr std::uint32_t opencl_view_id = 19901127;

/// Turns the OpenCL objects of one machine into the "OpenCL" timeline: a track tree of host
/// threads, contexts, devices and queues, and a job for every GPU job of a finished command, for
/// the host call that enqueued it, for every multi-job command and for every blocking host call.
/// Sink is pass_one_sink_t, where jobs only widen the bounds of the message being indexed and
/// definitions and warnings only mark it, or pass_two_sink_t, where they are written.
template <class Sink>
class opencl_cam_generator_t {
public:
    using command_type = ds::opencl::opencl_command_t::command_type;
    using command_ptr = std::shared_ptr<ds::opencl::opencl_command_t>;

    /// A released command that still waits for some of its profiling times.
    struct pending_command_t {
        std::uint64_t timestamp = 0;
        std::uint64_t thread_id = 0;
        command_ptr command;
    };

    /// A host API call reported for a thread, emitted when the thread blocks on a queue.
    struct api_call_t {
        std::string name;
        std::uint64_t timestamp = 0;
    };

    opencl_cam_generator_t() = default;
    opencl_cam_generator_t(const opencl_cam_generator_t&) = delete;
    opencl_cam_generator_t& operator=(const opencl_cam_generator_t&) = delete;

    [[nodiscard]] ds::opencl::opencl_model_t& model() noexcept { return model_; }
    [[nodiscard]] const ds::opencl::opencl_model_t& model() const noexcept { return model_; }

    /// Emits the jobs of one command released at ts by the thread. An empty command is the
    /// assertion failure "command_object != nullptr".
    void generate(Sink& output, std::uint64_t ts, std::uint64_t thread_id, const command_ptr& command_object);

    /// The driver is done with the command: it is generated now, and once more when it still
    /// waits for profiling times and they arrive (or the pass ends).
    void release_command(Sink& output, std::uint64_t ts, std::uint64_t thread_id, std::uint64_t command_id);

    /// The exact times of the next job of the closure's command; a pending command whose times
    /// are now complete is generated again.
    void set_closure_times(Sink& output, std::uint64_t closure_id, std::uint64_t start, std::uint64_t end);

    /// Records that the thread called the named API entry point at ts; unnamed values are
    /// dropped.
    void record_thread_api_call(std::uint64_t thread_id, std::uint64_t ts, std::uint64_t value);

    /// Removes and returns the calls recorded for the thread.
    std::vector<api_call_t> take_thread_api_calls(std::uint64_t thread_id);

    /// The thread blocks on the queue: its recorded calls become jobs on the queue's "Sync" track.
    void emit_queue_jobs(Sink& output, std::uint64_t thread_id, std::uint64_t queue_id);

    /// End of the pass: generates the commands still pending, in ascending id, then defines the
    /// tracks of every queue that received jobs, in ascending queue id.
    void flush_pending(Sink& output);

    /// The colour of a job name, chosen from the type's palette counter when the name is new. An
    /// absent name is "Name is null"; a type other than execution or memory "Command type is
    /// unknown" or "Unexpected command type".
    std::uint32_t colour_for_name(const std::optional<std::string>& name, command_type type);

    /// The queue's execution or memory track for the type.
    [[nodiscard]] ds::opencl::cam_track_uid_t
    track_for_command(const std::shared_ptr<ds::opencl::opencl_queue_t>& queue, command_type type) const;

    /// Defines the context, device and queue tracks of one queue, each at most once per flush
    /// (the sets hold what this flush defined already).
    void define_context_tracks(Sink& output, const ds::opencl::opencl_queue_t& queue,
                               const ds::opencl::opencl_device_t& device, std::set<std::uint64_t>& defined_contexts,
                               std::set<ds::opencl::cam_track_uid_t>& defined_devices,
                               std::set<std::uint64_t>& defined_queues);

    /// Defines one track of the view (the view and its "Host" track first of all).
    void define_track(Sink& output, std::uint32_t parent_uid, std::uint32_t uid, const std::string& name);

    /// Emits one job of the view starting at the raw time start.
    void emit_job(Sink& output, std::uint64_t start, std::uint32_t track_uid, std::uint32_t job_uid,
                  std::uint64_t duration, std::uint32_t colour, std::uint32_t parent_job_uid, const std::string& name,
                  std::vector<std::uint32_t> dependency_uids);

    [[nodiscard]] const std::map<std::uint64_t, pending_command_t>& pending_commands() const noexcept
    {
        return pending_commands_;
    }

    /// Whether a command or job uid produced no timeline job.
    [[nodiscard]] bool is_dropped(std::uint32_t uid) const noexcept { return dropped_uids_.contains(uid); }

    /// Set by the packet stream when it sets up a timeline decoder: whether the stream's major
    /// version is above 1, which decides how the visitor reads the dependency messages.
    bool new_argument_order = false;

private:
    struct generation_t;

    /// Validates, names and sorts the command's jobs, finds its tracks and takes its
    /// dependencies; false when no job is valid (the command's uid is then dropped).
    bool begin_generation(Sink& output, std::uint64_t ts, std::uint64_t thread_id, const command_ptr& command_object,
                          generation_t& generation);
    /// Emits the jobs of a command whose dependencies are resolved.
    void finish_generation(Sink& output, generation_t& generation);
    std::uint32_t thread_track(Sink& output, std::uint64_t thread_id);
    void record_timestamps_warning(Sink& output);

    ds::opencl::opencl_model_t model_;
    std::map<std::string, std::uint32_t, std::less<>> name_colours_;
    std::map<std::uint64_t, pending_command_t> pending_commands_;
    std::map<std::uint64_t, std::uint32_t> thread_tracks_;
    std::map<std::uint64_t, std::vector<api_call_t>> thread_api_calls_;
    std::set<std::uint64_t> queues_with_jobs_;
    std::set<std::uint64_t> queues_with_job_chains_;
    /// Asked about every dependency, so a set rather than a list.
    std::unordered_set<std::uint32_t> dropped_uids_;
    std::uint32_t host_track_uid_ = 1;
    std::uint64_t chain_colour_counter_ = 0;
    std::uint64_t execution_colour_counter_ = 1;
    std::uint64_t memory_colour_counter_ = 2;
    std::uint64_t api_colour_counter_ = 3;
    bool timestamps_warning_given_ = false;
    bool view_defined_ = false;
};

extern template class opencl_cam_generator_t<pass_one_sink_t>;
extern template class opencl_cam_generator_t<pass_two_sink_t>;

/// The machine's generator of this pass, created on the first request.
template <class Sink>
std::shared_ptr<opencl_cam_generator_t<Sink>> get_or_create_opencl_generator(external_machine_state_t<Sink>& state)
{
    if (!state.opencl_generator) {
        state.opencl_generator = std::make_shared<opencl_cam_generator_t<Sink>>();
    }
    return state.opencl_generator;
}

}
