/*
 * Tests how OpenCL driver messages become view, track and job output. A test joins steps into a
 * script, and run_t applies them in order to one generator and one recording sink, so state from
 * earlier steps carries over to later ones. The recorded lines are then compared with lines
 * assembled by the text helpers. Uids are drawn from counters as objects appear, so adding or
 * moving a step shifts the numbers that later expectations name. The same scripts can run with the
 * sink of either pass.
 */
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"

#include "test_support/assertion_text.hpp"
#include "test_support/channels/recording_sinks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::zqcformat::external::opencl {
namespace {

using test_support::channels::recording_pass_one_sink_t;
using test_support::channels::recording_pass_two_sink_t;
using command_type = ds::opencl::opencl_command_t::command_type;

// Expected in place of a parent uid where there is none: for context tracks, host calls and the
// summary job of a chain.
constexpr std::uint32_t none = 0xFFFFFFFFu;

// One driver message as the visitor turns it into a model or generator operation. The script
// tables below run the same steps in both passes.
enum class op_t {
    new_command,
    command_queue,
    kernel_name,
    closure_kernel,
    closure_command,
    api_name,
    command_api_name,
    retain_closure,
    release_closure,
    closure_times,
    release_command,
    queue_device_name,
    queue_context,
    event_command,
    command_dependencies,
    remove_closure,
    remove_event,
    thread_api_call,
    block_queue,
    flush,
};

// What a, b and c mean depends on op. The builder functions below fix their order and apply reads
// them in that same order, so the two must be changed together.
struct step_t {
    explicit step_t(op_t operation, std::uint64_t time = 0, std::uint64_t first = 0, std::uint64_t second = 0,
                    std::uint64_t third = 0, std::string name = {})
        : op(operation), ts(time), a(first), b(second), c(third), text(std::move(name))
    {
    }

    op_t op;
    std::uint64_t ts;
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t c;
    std::string text;
};

using script_t = std::vector<step_t>;
using u64 = std::uint64_t;

// Builders without a time parameter store 0 as the time, and apply does not read the time for
// those operations.
step_t new_command(u64 command) { return step_t{op_t::new_command, 0, command}; }
step_t queued(u64 ts, u64 command, u64 queue) { return step_t{op_t::command_queue, ts, command, queue}; }
step_t kernel_name(u64 kernel, std::string name) { return step_t{op_t::kernel_name, 0, kernel, 0, 0, std::move(name)}; }
step_t bind_kernel(u64 ts, u64 closure, u64 kernel) { return step_t{op_t::closure_kernel, ts, closure, kernel}; }
step_t bind_command(u64 closure, u64 command) { return step_t{op_t::closure_command, 0, closure, command}; }
step_t api_name(u64 value, std::string name) { return step_t{op_t::api_name, 0, value, 0, 0, std::move(name)}; }
step_t command_api(u64 command, u64 value) { return step_t{op_t::command_api_name, 0, command, value}; }
step_t retain(u64 ts, u64 closure) { return step_t{op_t::retain_closure, ts, closure}; }
step_t release(u64 ts, u64 closure) { return step_t{op_t::release_closure, ts, closure}; }
step_t times(u64 closure, u64 start, u64 end) { return step_t{op_t::closure_times, 0, closure, start, end}; }
// The thread goes first and the command second, in the order in which release_command takes them.
step_t del_command(u64 ts, u64 thread, u64 command) { return step_t{op_t::release_command, ts, thread, command}; }
step_t device_name(u64 queue, std::string name) { return step_t{op_t::queue_device_name, 0, queue, 0, 0, std::move(name)}; }
step_t queue_context(u64 queue, u64 context) { return step_t{op_t::queue_context, 0, queue, context}; }
step_t signals(u64 command, u64 event) { return step_t{op_t::event_command, 0, command, event}; }
// Takes the command first, like signals, but stores the event first, because
// add_command_dependencies is called with the event before the command. Swapping them would make
// the event's id a command id.
step_t waits(u64 command, u64 event) { return step_t{op_t::command_dependencies, 0, event, command}; }
step_t del_closure(u64 closure) { return step_t{op_t::remove_closure, 0, closure}; }
step_t del_event(u64 event) { return step_t{op_t::remove_event, 0, event}; }
// The time is followed by the thread here, while record_thread_api_call takes the thread before
// the time; apply puts them in order.
step_t thread_call(u64 ts, u64 thread, u64 value) { return step_t{op_t::thread_api_call, ts, thread, value}; }
step_t block(u64 thread, u64 queue) { return step_t{op_t::block_queue, 0, thread, queue}; }
step_t flush() { return step_t{op_t::flush}; }

// Some steps change only the model and others go through the generator with the sink. Just the
// latter group, namely closure times, releases, blocks and the flush, can produce output.
template <class Sink>
void apply(opencl_cam_generator_t<Sink>& generator, Sink& sink, const step_t& s)
{
    auto& model = generator.model();
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out an operation added without its case.
    switch (s.op) {
    case op_t::new_command: model.get_or_create_command(s.a); break;
    case op_t::command_queue: model.set_command_queue(s.ts, s.a, s.b); break;
    case op_t::kernel_name: model.set_kernel_name(s.a, s.text); break;
    case op_t::closure_kernel: model.set_closure_kernel(s.ts, s.a, s.b); break;
    case op_t::closure_command: model.set_closure_command(s.a, s.b); break;
    case op_t::api_name: model.add_api_name(s.a, s.text); break;
    case op_t::command_api_name: model.set_command_api_name(s.a, s.b); break;
    case op_t::retain_closure: model.retain_closure(s.ts, s.a); break;
    case op_t::release_closure: model.release_closure(s.ts, s.a); break;
    case op_t::closure_times: generator.set_closure_times(sink, s.a, s.b, s.c); break;
    case op_t::release_command: generator.release_command(sink, s.ts, s.a, s.b); break;
    case op_t::queue_device_name: model.set_queue_device_name(s.a, s.text); break;
    case op_t::queue_context: model.set_queue_context(s.a, s.b); break;
    case op_t::event_command: model.add_event_command(s.a, s.b); break;
    case op_t::command_dependencies: model.add_command_dependencies(s.a, s.b); break;
    case op_t::remove_closure: model.remove_closure(s.a); break;
    case op_t::remove_event: model.remove_event(s.a); break;
    case op_t::thread_api_call: generator.record_thread_api_call(s.a, s.ts, s.b); break;
    case op_t::block_queue: generator.emit_queue_jobs(sink, s.a, s.b); break;
    case op_t::flush: generator.flush_pending(sink); break;
    }
}

// Keeps a generator and its sink together for a whole test. Recording has to derive from Sink,
// since it is passed on as a Sink reference.
template <class Sink, class Recording>
struct run_t {
    opencl_cam_generator_t<Sink> generator;
    Recording sink;

    // Can be called several times: the generator and the recorded lines are kept between calls.
    // Tests use this to clear sink.lines halfway and look at later output alone.
    run_t& operator()(const script_t& script)
    {
        for (const auto& s : script) {
            // Sink has to be named here. Deduction would find the generator's sink type in one
            // argument and the recording type in the other, and fail.
            apply<Sink>(generator, sink, s);
        }
        return *this;
    }
};

using pass_two_run_t = run_t<pass_two_sink_t, recording_pass_two_sink_t>;
using pass_one_run_t = run_t<pass_one_sink_t, recording_pass_one_sink_t>;

// Joins scripts in reading order. A braced list cannot be an operand of +, which is why the tests
// write script_t{...} around their single steps.
script_t operator+(script_t left, const script_t& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

/// A queue bound to a named device of a context: the queue draws tracks 2 to 6 when it is the
/// first object (chain, execution, memory, queue, sync), then the context and the device.
script_t bound_queue(std::uint64_t queue, std::uint64_t context, std::string device)
{
    return {device_name(queue, std::move(device)), queue_context(queue, context)};
}

/// A named kernel bound through its own closure as the command's next job at ts.
script_t kernel_job(std::uint64_t ts, std::uint64_t command, std::uint64_t closure, std::uint64_t kernel,
                    std::string name)
{
    // The time ts becomes the time of the host call shown for this job, not the start of the GPU
    // job. In the first test the host call stands at 20 and the GPU job at 100.
    return {kernel_name(kernel, std::move(name)), bind_kernel(ts, closure, kernel), bind_command(closure, command)};
}

// The parent is printed as value: for a GPU job it is the uid of its host call, and for a host
// call or a chain it is none.
std::string job(std::int64_t time, std::uint32_t uid, std::uint32_t track, std::int64_t duration, std::uint32_t colour,
                std::uint32_t parent, const std::string& name, const std::string& dependencies = "[]")
{
    // The text needs 11 bytes: the prefix 0x, eight hex digits and the terminating zero.
    char colour_text[16];
    std::snprintf(colour_text, sizeof colour_text, "0x%08X", colour);
    return "cam_job " + std::to_string(time) + " view_uid=19901127 job_uid=" + std::to_string(uid) +
           " track_uid=" + std::to_string(track) + " duration=" + std::to_string(duration) + " colour=" + colour_text +
           " value=" + std::to_string(parent) + " task=- name=\"" + name + "\" label=\"\" dependencies=" + dependencies;
}

std::string track(std::uint32_t parent, std::uint32_t uid, const std::string& name)
{
    return "track_definition view_uid=19901127 task_key=-1 parent=" + std::to_string(parent) +
           " track_uid=" + std::to_string(uid) + " name=\"" + name + "\"";
}

// The Host track takes uid 1 before any queue exists, so the first queue's tracks start at 2.
const std::vector<std::string> view_and_host = {
    "view_definition view_uid=19901127 task_key=-1 name=\"OpenCL\"",
    track(none, 1, "Host"),
};

const std::string timestamps_warning =
    "add_warning title=\"OpenCL Timestamps\" category=opencl severity=low text=\"OpenCL command start/stop times are "
    "approximate. For precise times, ensure the CL_QUEUE_PROFILING_ENABLE flag is set when you create a command "
    "queue with clCreateCommandQueue.\"";

std::vector<std::string> operator+(std::vector<std::string> left, const std::vector<std::string>& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Keeps the matching lines in their recorded order, so tests can still check order and positions
// within one kind of line.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines, std::string_view prefix)
{
    std::vector<std::string> kept;
    std::ranges::copy_if(lines, std::back_inserter(kept), [&](const std::string& line) { return line.starts_with(prefix); });
    return kept;
}

/// The queue tracks of a queue with tracks first..first+4, under its device.
std::vector<std::string> queue_tracks(std::uint32_t device, std::uint32_t first, std::uint64_t number, bool chain = false)
{
    // A queue draws its own track fourth. With first = 2 the chain is 2, execution 3, memory 4,
    // the queue itself 5 and sync 6, and the other four have 5 as their parent.
    const std::uint32_t queue = first + 3;
    std::vector<std::string> lines{track(device, queue, "Queue " + std::to_string(number))};
    // The chain's uid is reserved in any case, but its track is defined only if a command with
    // several jobs used it. The other uids therefore do not move when chain is false.
    if (chain) {
        lines.push_back(track(queue, first, "Job Chain"));
    }
    // The definitions come in the order execution, sync, memory, which is not the order of their
    // uids.
    return lines + std::vector<std::string>{track(queue, first + 1, "Execution"), track(queue, first + 4, "Sync"),
                                            track(queue, first + 2, "Memory")};
}

constexpr std::uint64_t queue_id = 0x10;
constexpr std::uint64_t context_id = 0x1f;
constexpr std::uint64_t thread = 42;

// A single job is shown under the command's uid 1 instead of its record's uid 2. Its duration is
// 150 - 100 = 50, and its value 3 points to the host call on the thread's track.
TEST(opencl_cam_generator, a_command_with_one_job_gives_its_gpu_job_its_host_call_and_at_the_end_its_tracks)
{
    pass_two_run_t run;
    run(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(0x100), queued(10, 0x100, queue_id)} +
        kernel_job(20, 0x100, 0x200, 0x300, "vector_add") +
        script_t{times(0x200, 100, 150), del_command(200, thread, 0x100), flush()});

    // Queue tracks 2..6, context 7, device 8, thread 9; command uid 1, record 2, host call 3.
    const auto expected = view_and_host + std::vector<std::string>{
        track(1, 9, "Thread 42"),
        job(20, 3, 9, 0, 0x02000000, none, "vector_add"),
        job(100, 1, 3, 50, 0x02000000, 3, "vector_add"),
        track(none, 7, "OpenCL Context: 0x0000001f"),
        track(7, 8, "gpu"),
    } + queue_tracks(8, 2, 0);
    // Comparing all lines also fixes their order: the thread's track is defined just before its
    // first job, while context, device and queue tracks follow at the flush.
    EXPECT_EQ(run.sink.lines, expected);
}

// The chain covers its jobs from the earliest start to the latest end, 100 to 400, which gives the
// duration 300. Each job depends on the one before it in sorted order, hence [3] for record 4 and
// [4] for record 2. Host calls draw their uids in that order too, so "a" gets 7 although it was
// bound first.
TEST(opencl_cam_generator, a_command_with_three_jobs_is_a_chain_of_jobs_in_start_then_uid_order)
{
    pass_two_run_t run;
    run(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(0x100), queued(10, 0x100, queue_id)} +
        kernel_job(20, 0x100, 0x200, 0x300, "a") + kernel_job(21, 0x100, 0x201, 0x301, "b") +
        kernel_job(22, 0x100, 0x202, 0x302, "c") +
        script_t{times(0x200, 300, 400), times(0x201, 100, 200), times(0x202, 100, 150),
                 del_command(500, thread, 0x100), flush()});

    // Records 2 ("a" at 300), 3 and 4 (both at 100): 3 and 4 first, by uid.
    const auto expected = view_and_host + std::vector<std::string>{
        track(1, 9, "Thread 42"),
        job(100, 1, 2, 300, 0x01000000, none, "3jobs", "[3,4,2]"),
        job(21, 5, 9, 0, 0x02000000, none, "b"),
        job(100, 3, 3, 100, 0x02000000, 5, "b"),
        job(22, 6, 9, 0, 0x03000000, none, "c"),
        job(100, 4, 3, 50, 0x03000000, 6, "c", "[3]"),
        job(20, 7, 9, 0, 0x04000000, none, "a"),
        job(300, 2, 3, 100, 0x04000000, 7, "a", "[4]"),
        track(none, 7, "OpenCL Context: 0x0000001f"),
        track(7, 8, "gpu"),
    } + queue_tracks(8, 2, 0, true);
    EXPECT_EQ(run.sink.lines, expected);
}

// Without profiling times, the retain at 30 and the release at 80 serve as start and end, giving a
// duration of 50. The command is emitted with them and stays pending in case better times arrive.
TEST(opencl_cam_generator, profiling_times_after_the_release_regenerate_the_command_once_with_its_own_jobs)
{
    pass_two_run_t run;
    run(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(0x100), queued(10, 0x100, queue_id)} +
        kernel_job(20, 0x100, 0x200, 0x300, "k") +
        script_t{retain(30, 0x200), release(80, 0x200), del_command(90, thread, 0x100)});
    const auto expected = std::vector<std::string>{timestamps_warning} + view_and_host + std::vector<std::string>{
        track(1, 9, "Thread 42"),
        job(20, 3, 9, 0, 0x02000000, none, "k"),
        job(30, 1, 3, 50, 0x02000000, 3, "k"),
    };
    // The warning precedes even the view definition, because it is raised before the first job of
    // the pass is written.
    EXPECT_EQ(run.sink.lines, expected);
    EXPECT_TRUE(run.generator.pending_commands().contains(0x100));

    // The pending entry holds the closure's own command: the pair times its one job, and no
    // second job "Unknown" with a job chain appears.
    run.sink.lines.clear();
    run({times(0x200, 40, 70)});
    EXPECT_EQ(run.sink.lines, (std::vector<std::string>{
                                  job(20, 4, 9, 0, 0x02000000, none, "k"),
                                  job(40, 1, 3, 30, 0x02000000, 4, "k"),
                              }));
    // The pair 40 and 70 was the last thing the command waited for, so its second output, now 30
    // long, also ends its stay among the pending commands.
    EXPECT_TRUE(run.generator.pending_commands().empty());
    // The counter holds the next free uid. Uids 1 and 2 went to the command and its record, 3 and
    // 4 to the host calls of the two outputs.
    EXPECT_EQ(run.generator.model().uids.job_uid, 5u) << "no record was appended";
}

// The pair that closure 0x200 received before the release is replaced by the later one, so its job
// runs from 50 to 60. With the other job ending at 75, the chain lasts 75 - 50 = 25.
TEST(opencl_cam_generator, a_pending_command_of_two_jobs_waits_for_both_pairs)
{
    pass_two_run_t run;
    run(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(0x100), queued(10, 0x100, queue_id)} +
        kernel_job(20, 0x100, 0x200, 0x300, "k") + kernel_job(21, 0x100, 0x201, 0x300, "k") +
        script_t{times(0x200, 30, 40), del_command(90, thread, 0x100)});
    // Drops what the release has written already. That output used up uid 4, which is why the host
    // calls below start at 5.
    run.sink.lines.clear();
    run({times(0x200, 50, 60)});
    EXPECT_TRUE(run.sink.lines.empty()) << "one job still lacks its times";
    run({times(0x201, 70, 75)});
    EXPECT_EQ(lines_starting(run.sink.lines, "cam_job"), (std::vector<std::string>{
                                                             job(50, 1, 2, 25, 0x01000000, none, "2jobs", "[2,3]"),
                                                             job(20, 5, 9, 0, 0x02000000, none, "k"),
                                                             job(50, 2, 3, 10, 0x02000000, 5, "k"),
                                                             job(21, 6, 9, 0, 0x02000000, none, "k"),
                                                             job(70, 3, 3, 5, 0x02000000, 6, "k", "[2]"),
                                                         }));
}

// No kernel is bound to command 1, so its jobs take the name of its API call and its host call
// takes the queueing time 10.
TEST(opencl_cam_generator, approximate_times_warn_once_and_only_for_execution_jobs)
{
    pass_two_run_t run;
    // A retain makes the command an execution command; the later queue binding a memory one.
    run(bound_queue(queue_id, context_id, "gpu") +
        script_t{new_command(1), api_name(5, "clEnqueueCopyBuffer"), command_api(1, 5), bind_command(0x200, 1),
                 retain(30, 0x200), release(40, 0x200), queued(10, 1, queue_id), del_command(50, thread, 1)});
    // Checked before any execution command runs, since the sink keeps its lines and a later
    // warning would hide a wrong one from here. The copy lies on memory track 4 with the first
    // memory colour.
    EXPECT_TRUE(lines_starting(run.sink.lines, "add_warning").empty());
    EXPECT_EQ(lines_starting(run.sink.lines, "cam_job"), (std::vector<std::string>{
                                                             job(10, 3, 9, 0, 0x03000000, none, "clEnqueueCopyBuffer"),
                                                             job(30, 1, 4, 10, 0x03000000, 3, "clEnqueueCopyBuffer"),
                                                         }));
    // Both execution commands have only retain and release times, so each of them alone would be a
    // reason to warn.
    for (const std::uint64_t command : {2, 3}) {
        run(script_t{new_command(command), queued(10, command, queue_id)} +
            kernel_job(20, command, 0x200 + command, 0x300, "k") +
            script_t{retain(30, 0x200 + command), release(40, 0x200 + command), del_command(50, thread, command)});
    }
    EXPECT_EQ(lines_starting(run.sink.lines, "add_warning"), std::vector<std::string>{timestamps_warning});
}

// The release time of the command is used as the end only if it lies after the start. Start 30 and
// release 90 give 60; with release 20 the job ends where it starts, giving 0. An end of 25 before
// the start 30 counts as no end at all.
TEST(opencl_cam_generator, an_unreleased_end_becomes_the_release_time_or_the_start)
{
    struct case_t {
        const char* what;
        script_t closure_times;
        std::uint64_t release_ts;
        std::int64_t duration;
    };
    const case_t cases[] = {
        {"no end, released after the start", {retain(30, 0x200)}, 90, 60},
        {"no end, released before the start", {retain(30, 0x200)}, 20, 0},
        {"an end before the start", {release(25, 0x200), retain(30, 0x200)}, 90, 60},
    };
    for (const auto& c : cases) {
        // A new generator for each case keeps the uids at 1 for the command and 3 for the host
        // call.
        pass_two_run_t run;
        run(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(1), queued(10, 1, queue_id)} +
            kernel_job(20, 1, 0x200, 0x300, "k") + c.closure_times + script_t{del_command(c.release_ts, thread, 1)});
        // The GPU job is written after its host call, so it is the last job line.
        EXPECT_EQ(lines_starting(run.sink.lines, "cam_job").back(), job(30, 1, 3, c.duration, 0x02000000, 3, "k"))
            << c.what;
    }
}

// The last command waits on three events that stand for three kinds of command: one partly
// dropped, three wholly dropped and one destroyed. Only the first kind may show up in its
// dependency list.
TEST(opencl_cam_generator, dropped_jobs_leave_the_command_a_dependency_until_all_of_them_are_dropped)
{
    pass_two_run_t run;
    run(bound_queue(queue_id, context_id, "gpu") +
        // Command 1 (uid 1): record 2 starts before the command was queued, record 3 is valid.
        script_t{new_command(1), queued(50, 1, queue_id)} + kernel_job(20, 1, 0x201, 0x301, "early") +
        kernel_job(21, 1, 0x202, 0x302, "k") + script_t{times(0x201, 40, 60), times(0x202, 60, 70), signals(1, 0xe1)} +
        // Commands 4 to 6 (uids 4 to 6) drop every job: 4 has no queue, 5 never became an execution
        // or memory command, 6 has no records. Command 11 (uid 7) is emitted and then destroyed.
        script_t{new_command(4), new_command(5), new_command(6), new_command(11), queued(10, 6, queue_id),
                 queued(10, 11, queue_id)} +
        kernel_job(20, 4, 0x204, 0x302, "k") +
        script_t{times(0x204, 30, 40), api_name(1, "clEnqueue"), command_api(5, 1), bind_command(0x205, 5),
                 times(0x205, 30, 40)} +
        kernel_job(20, 11, 0x20b, 0x302, "k") +
        script_t{times(0x20b, 30, 40), signals(4, 0xe2), signals(5, 0xe2), signals(6, 0xe2), signals(11, 0xe3)} +
        // Command 10 (uid 11) waits for all of them.
        script_t{new_command(10), queued(10, 10, queue_id), waits(10, 0xe1), waits(10, 0xe2), waits(10, 0xe3)} +
        kernel_job(20, 10, 0x20a, 0x302, "k") +
        script_t{times(0x20a, 80, 90), del_command(100, thread, 1), del_command(100, thread, 4),
                 del_command(100, thread, 5), del_command(100, thread, 6), del_command(100, thread, 11),
                 del_closure(0x20b), del_event(0xe3), del_command(110, thread, 10)});

    // Record 2 starts at 40, but its command was queued at 50, so the record is dropped on its
    // own.
    EXPECT_TRUE(run.generator.is_dropped(2));
    // Command 1 still has its valid record 3. Uid 7 was emitted normally, so it is missing from
    // the list below because its command is gone, not because it was dropped.
    for (const std::uint32_t uid : {1u, 7u}) {
        EXPECT_FALSE(run.generator.is_dropped(uid)) << uid;
    }
    // 4, 5 and 6 are commands, 8 and 9 the records of commands 4 and 5. Command 6 has no record
    // that could be dropped with it.
    for (const std::uint32_t uid : {4u, 5u, 6u, 8u, 9u}) {
        EXPECT_TRUE(run.generator.is_dropped(uid)) << uid;
    }
    const auto jobs = lines_starting(run.sink.lines, "cam_job");
    // Three pairs of host call and GPU job, for commands 1, 11 and 10 in the order of their
    // releases.
    ASSERT_EQ(jobs.size(), 6u);
    EXPECT_EQ(jobs[1], job(60, 1, 3, 10, 0x02000000, 13, "k")) << "the one valid job takes the command's uid";
    // Of all the commands waited for, just uid 1 is left as a dependency.
    EXPECT_EQ(jobs[5], job(80, 11, 3, 10, 0x02000000, 15, "k", "[1]"));
}

// The dependant's list can name uid 1 only for a job that was written, so a pending dependency is
// written first, with the times it has.
TEST(opencl_cam_generator, a_dependency_still_waiting_for_its_times_is_generated_before_its_dependant)
{
    pass_two_run_t run;
    // Command 1 has only retain and release times and stays pending after its release. Command 2
    // has profiling times and is released from another thread, which must not move the host call
    // of command 1 off track 9.
    run(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(1), queued(10, 1, queue_id)} +
        kernel_job(20, 1, 0x201, 0x301, "a") +
        script_t{retain(30, 0x201), release(40, 0x201), signals(1, 0xe1), new_command(2), queued(10, 2, queue_id),
                 waits(2, 0xe1)} +
        kernel_job(25, 2, 0x202, 0x302, "b") +
        script_t{times(0x202, 50, 60), del_command(100, thread, 1), del_command(110, 43, 2), flush()});

    EXPECT_TRUE(run.generator.pending_commands().empty());
    // Command 1 (uid 1, record 2) is emitted at its release, again (pulled out of the pending
    // commands) before command 2 (uid 3, record 4), and not a third time at the end.
    EXPECT_EQ(lines_starting(run.sink.lines, "cam_job"), (std::vector<std::string>{
                                                             job(20, 5, 9, 0, 0x02000000, none, "a"),
                                                             job(30, 1, 3, 10, 0x02000000, 5, "a"),
                                                             job(20, 6, 9, 0, 0x02000000, none, "a"),
                                                             job(30, 1, 3, 10, 0x02000000, 6, "a"),
                                                             job(25, 7, 10, 0, 0x03000000, none, "b"),
                                                             job(50, 3, 3, 10, 0x03000000, 7, "b", "[1]"),
                                                         }));
    // The third definition, after Host and Thread 42: a thread's track is defined when its first
    // host call is written.
    EXPECT_EQ(lines_starting(run.sink.lines, "track_definition")[2], track(1, 10, "Thread 43"));
}

// Following the dependencies by recursion would need one stack frame or more for each of the 50000
// commands. Pass one is used, so the sink does not collect a line for every job.
TEST(opencl_cam_generator, a_long_chain_of_pending_dependencies_is_generated_without_deep_recursion)
{
    // Each command waits for the one before it and is released before any job has a start, so
    // it stays pending with its dependency; the retains then make all of them valid, and the
    // last one's dependant pulls in the whole chain at once.
    constexpr std::uint64_t length = 50000;
    pass_one_run_t run;
    run(bound_queue(queue_id, context_id, "gpu") + script_t{api_name(1, "clEnqueue")});
    for (std::uint64_t id = 1; id <= length + 1; ++id) {
        // Command 1 waits for event 0, which no command signals, so the chain starts there. Every
        // other command waits for the event of the command before it.
        run({new_command(id), queued(10, id, queue_id), command_api(id, 1), bind_command(0x1000000 + id, id),
             waits(id, id - 1), signals(id, id)});
    }
    // The last command is left out here, because its release further down is what sets off the
    // whole chain.
    for (std::uint64_t id = 1; id <= length; ++id) {
        run({del_command(20, thread, id)});
    }
    for (std::uint64_t id = 1; id <= length + 1; ++id) {
        run({retain(30 + id, 0x1000000 + id)});
    }
    // Taken after all commands and records have drawn their uids, so the difference below counts
    // the host calls alone: 50001.
    const auto job_uids_before = run.generator.model().uids.job_uid;
    run({del_command(40, thread, length + 1)});

    // The dependencies were taken out of the pending commands when they were generated and did not
    // go back in.
    ASSERT_EQ(run.generator.pending_commands().size(), 1u) << "only the dependant itself waits for its times";
    EXPECT_TRUE(run.generator.pending_commands().contains(length + 1));
    EXPECT_EQ(run.generator.model().uids.job_uid - job_uids_before, length + 1) << "one host call per command";
    run.sink.close();
    // The earliest time is the queueing time 10 of the host calls. The latest is 30 + 50001 =
    // 50031, the start of the last job; its release at 40 lies before that and does not count.
    EXPECT_EQ(run.sink.lines.back(), "end bounds=4:10..4:" + std::to_string(30 + length + 1) + " untimed_output=1");
}

// Each type has its own sequence: execution goes 02, 03, 04, then 01, and memory starts at 03. A
// name already known keeps its colour even when it returns as the other type, as e1 does at the
// end, and it uses up no colour of that type.
TEST(opencl_cam_generator, job_names_take_the_colours_of_their_type_in_turn_and_keep_them)
{
    opencl_cam_generator_t<pass_two_sink_t> generator;
    const struct {
        const char* name;
        command_type type;
        std::uint32_t colour;
    } cases[] = {
        {"e1", command_type::execution, 0x02000000}, {"e2", command_type::execution, 0x03000000},
        {"e1", command_type::execution, 0x02000000}, {"m1", command_type::memory, 0x03000000},
        {"e3", command_type::execution, 0x04000000}, {"e4", command_type::execution, 0x01000000},
        {"m2", command_type::memory, 0x04000000},    {"e1", command_type::memory, 0x02000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generator.colour_for_name(std::string(c.name), c.type), c.colour) << c.name;
    }
}

// The call with value 99, for which no name was added, gives no job, and the call of thread 43
// stays recorded because that thread does not block.
TEST(opencl_cam_generator, blocking_calls_are_the_threads_recorded_calls_emitted_once_on_the_sync_track)
{
    pass_two_run_t run;
    run({api_name(1, "clFinish"), api_name(2, ""), thread_call(5, thread, 1), thread_call(6, thread, 2),
         thread_call(7, thread, 99), thread_call(8, 43, 1), block(44, queue_id)});
    // Thread 44 has no recorded calls, so its block must not even create the queue. Otherwise the
    // queue would later get tracks without any job on them.
    EXPECT_TRUE(run.generator.model().queues.empty()) << "a thread without calls blocks silently";
    // The first block uses up the calls of the thread, so the second finds none. The jobs precede
    // the view and Host definitions, which a block does not write and the flush adds.
    run({block(thread, queue_id), block(thread, queue_id), flush()});

    // The queue is new at the block: tracks 2..6, sync 6; the unnamed queue ends under context 0.
    EXPECT_EQ(run.sink.lines, (std::vector<std::string>{
                                  job(5, 1, 6, 0, 0x04000000, none, "clFinish"),
                                  job(6, 2, 6, 0, 0x01000000, none, "Unknown"),
                              } + view_and_host +
                              std::vector<std::string>{track(none, 7, "Unknown Context"), track(7, 8, "Unknown Device")} +
                              queue_tracks(8, 2, 0)));
    // A name first seen as a blocking call keeps that call's colour, while each call takes a new one.
    EXPECT_EQ(run.generator.colour_for_name(std::string("clFinish"), command_type::execution), 0x04000000u);
    // The generator goes on working after a flush. The new call takes uid 3 and the next sync
    // colour, 0x02000000 after 04 and 01.
    run({thread_call(9, thread, 1), block(thread, queue_id)});
    EXPECT_EQ(run.sink.lines.back(), job(9, 3, 6, 0, 0x02000000, none, "clFinish"));
}

/// A blocking call on each queue, in turn, and the end of the pass: the queues' tracks get defined.
script_t block_on_each_and_flush(std::initializer_list<std::uint64_t> queues)
{
    // The name has to be added before the calls, since a call whose value has no name produces no
    // job.
    script_t script{api_name(1, "clFinish")};
    for (const auto queue : queues) {
        // The queue id doubles as the time of the call. Every block needs a call of its own,
        // because the block before it has used up the thread's earlier ones.
        script.push_back(thread_call(queue, thread, 1));
        script.push_back(block(thread, queue));
    }
    // Context, device and queue tracks are written only at the flush.
    script.push_back(flush());
    return script;
}

/// The definitions of a context track and of one of its devices.
std::vector<std::string> device_tracks(std::uint32_t context, const std::string& context_name, std::uint32_t device,
                                       const std::string& device_name)
{
    return {track(none, context, context_name), track(context, device, device_name)};
}

// An id that fits in 32 bits is written with eight hex digits, a larger one with sixteen. Queues 3
// and 4 have no context and share one unknown context, each under its own device.
TEST(opencl_cam_generator, contexts_are_named_by_their_id_and_unbound_queues_end_under_an_unknown_context)
{
    pass_two_run_t run;
    // Queues 1 (tracks 2..6, context 7, device 8), 2 (9..13, context 14, device 15), 4 with a name
    // only (16..20) and 3 created by its blocking call (21..25).
    run(bound_queue(1, 0x1f, "gpu") + bound_queue(2, std::uint64_t{0x1f} << 32, "gpu2") +
        script_t{device_name(4, "cpu")} + block_on_each_and_flush({1, 2, 3, 4}));

    // The order follows the queue ids, so queue 3 comes before queue 4 although its tracks have
    // the higher uids. The unknown context and its devices draw 26 to 28 only now, at the end.
    // Each device counts its queues from 0.
    const auto expected = std::vector<std::string>{track(none, 1, "Host")} +
                          device_tracks(7, "OpenCL Context: 0x0000001f", 8, "gpu") + queue_tracks(8, 2, 0) +
                          device_tracks(14, "OpenCL Context: 0x0000001f00000000", 15, "gpu2") + queue_tracks(15, 9, 0) +
                          device_tracks(26, "Unknown Context", 27, "Unknown Device") + queue_tracks(27, 21, 0) +
                          std::vector<std::string>{track(26, 28, "cpu")} + queue_tracks(28, 16, 0);
    EXPECT_EQ(lines_starting(run.sink.lines, "track_definition"), expected);
}

// Devices are looked up by name within their context. A lookup by name alone would put both queues
// under device 8 and number the second one 1.
TEST(opencl_cam_generator, a_second_context_with_a_device_of_the_same_name_gets_its_own_device_track)
{
    pass_two_run_t run;
    // Queue 1: tracks 2..6, context 7, device 8; queue 2: tracks 9..13, context 14, device 15.
    run(bound_queue(1, 0x1f, "gpu") + bound_queue(2, 0x2f, "gpu") + block_on_each_and_flush({1, 2}));

    // Both queues have number 0, since each is the first of its own device.
    const auto expected = std::vector<std::string>{track(none, 1, "Host")} +
                          device_tracks(7, "OpenCL Context: 0x0000001f", 8, "gpu") + queue_tracks(8, 2, 0) +
                          device_tracks(14, "OpenCL Context: 0x0000002f", 15, "gpu") + queue_tracks(15, 9, 0);
    EXPECT_EQ(lines_starting(run.sink.lines, "track_definition"), expected);
}

// Going by ascending id makes the output independent of the order of creation, which is reversed
// here for both the commands and the queues.
TEST(opencl_cam_generator, the_end_of_the_pass_visits_pending_commands_and_queues_in_ascending_id)
{
    pass_two_run_t run;
    // Queue 9 is created first (tracks 2..6), queue 5 second (7..11); neither has a device.
    // Commands 7 (uid 1, record 3) and 3 (uid 2, record 4) wait for their profiling times.
    run(script_t{device_name(9, "gpu"), device_name(5, "gpu"), new_command(7), queued(10, 7, 9), new_command(3),
                 queued(10, 3, 5)} +
        kernel_job(20, 7, 0x207, 0x300, "k") + kernel_job(20, 3, 0x203, 0x300, "k") +
        script_t{retain(30, 0x207), retain(35, 0x203), del_command(40, thread, 7), del_command(40, thread, 3)});
    // The releases have already written both commands once, with host calls 5 and 6. After
    // clearing, only the output of the flush remains, whose host calls take 7 and 8.
    run.sink.lines.clear();
    // Neither closure was released, so the release of the commands at 40 ends both jobs: 40 - 35 =
    // 5 for command 3 and 40 - 30 = 10 for command 7.
    run({flush()});

    // Context 0 is 13, its device "gpu" 14: queue 5 takes number 0, queue 9 number 1.
    EXPECT_EQ(run.sink.lines, (std::vector<std::string>{
                                  job(20, 7, 12, 0, 0x02000000, none, "k"),
                                  job(35, 2, 8, 5, 0x02000000, 7, "k"),
                                  job(20, 8, 12, 0, 0x02000000, none, "k"),
                                  job(30, 1, 3, 10, 0x02000000, 8, "k"),
                                  track(none, 13, "Unknown Context"),
                                  track(13, 14, "gpu"),
                              } + queue_tracks(14, 7, 0) + queue_tracks(14, 2, 1)));
}

// The same script runs through both passes, because pass one has to announce bounds that hold for
// everything pass two writes.
TEST(opencl_cam_generator, pass_one_writes_only_the_bounds_of_the_jobs_and_marks_the_untimed_output)
{
    const script_t script = bound_queue(queue_id, context_id, "gpu") +
                            script_t{new_command(1), queued(10, 1, queue_id), api_name(1, "clFinish")} +
                            kernel_job(20, 1, 0x201, 0x301, "a") + kernel_job(21, 1, 0x202, 0x301, "a") +
                            script_t{retain(30, 0x201), release(300, 0x201), del_command(400, thread, 1),
                                     times(0x201, 200, 250), thread_call(5, thread, 1), block(thread, queue_id), flush()};
    pass_one_run_t one;
    one(script);
    one.sink.close();
    // The blocking call at 5 is the earliest time and the profiled start 200 the latest. Ends such
    // as 250 and 300 do not widen the bounds, as only the time at which a job stands counts.
    EXPECT_EQ(one.sink.lines, std::vector<std::string>{"end bounds=4:5..4:200 untimed_output=1"});

    // Every job that pass two emits lies within those bounds.
    pass_two_run_t two;
    two(script);
    const auto jobs = lines_starting(two.sink.lines, "cam_job");
    ASSERT_FALSE(jobs.empty());
    for (const auto& line : jobs) {
        // The prefix "cam_job " is eight characters long, so the time starts at index 8, and stoll
        // stops at the space after it.
        const auto time = std::stoll(line.substr(8));
        EXPECT_GE(time, 5) << line;
        EXPECT_LE(time, 200) << line;
    }
    // Both passes have to draw the same number of job and track uids, even though pass one writes
    // no jobs or tracks.
    EXPECT_EQ(one.generator.model().uids.job_uid, two.generator.model().uids.job_uid);
    EXPECT_EQ(one.generator.model().uids.track_uid, two.generator.model().uids.track_uid);

    pass_one_run_t quiet;
    // The command has neither a queue nor a closure, so its release and the flush find nothing to
    // write, and closing the sink adds no bounds line.
    quiet(bound_queue(queue_id, context_id, "gpu") + script_t{new_command(1), del_command(10, thread, 1), flush()});
    quiet.sink.close();
    EXPECT_TRUE(quiet.sink.lines.empty()) << "a command without jobs reports nothing";
}

// Calls the generator's functions directly with arguments that a correct caller does not pass, and
// compares the text of the assertion each one raises.
TEST(opencl_cam_generator, broken_internal_state_is_an_assertion_with_the_conditions_text)
{
    opencl_cam_generator_t<pass_two_sink_t> generator;
    recording_pass_two_sink_t sink;
    // A real queue, so that the calls for an unknown or unexpected command type get past the check
    // for a null queue.
    const auto queue = generator.model().get_or_create_queue(queue_id);
    // command_type{7} is a value outside the enumerators, which a scoped enumeration can still
    // hold. It reaches the branch behind the named types, whose text differs from that for
    // unknown.
    const struct {
        std::function<void()> action;
        const char* text;
    } cases[] = {
        {[&] { generator.generate(sink, 0, thread, nullptr); }, "command_object != nullptr"},
        {[&] { generator.colour_for_name(std::nullopt, command_type::execution); }, "Name is null"},
        {[&] { generator.colour_for_name(std::string("k"), command_type::unknown); }, "Command type is unknown"},
        {[&] { generator.colour_for_name(std::string("k"), command_type{7}); }, "Unexpected command type"},
        {[&] { (void)generator.track_for_command(nullptr, command_type::execution); }, "Queue is null"},
        {[&] { (void)generator.track_for_command(queue, command_type::unknown); }, "Command type is unknown"},
        {[&] { (void)generator.track_for_command(queue, command_type{7}); }, "Unexpected command type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(corvane::test::assertion_text(c.action), c.text);
    }
    // The same queue with a valid type returns its memory track, so the failures above come from
    // the type and not from the queue.
    EXPECT_EQ(generator.track_for_command(queue, command_type::memory), queue->memory_track);
    // A null command has to be refused before anything is written to the sink.
    EXPECT_TRUE(sink.lines.empty());
}

}
}
