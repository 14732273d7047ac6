/*
 * Measures how fast the GPU channel handler decodes a synthetic channel, apart from the rest of
 * generation. The whole channel is built in memory before any clock starts; it then runs through a
 * fresh machine state and a counting sink, once for pass one and once for pass two. The command
 * prints both speeds and the counts, then checks that the passes agree on job uids and that the
 * events match the number of jobs computed from the rounds.
 */
#include "gpu_handler_bench_command.hpp"

#include "handler_bench_feed.hpp"

#include "bench_capture_properties.hpp"
#include "gpu_bench_capture_writer.hpp"

#include "test_support/capture_writer.hpp"
#include "test_support/scratch_directory.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/estate_vosk_uds_data.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/opencl/opencl_cam_generator.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::tools {

namespace {

constexpr std::size_t frame_size = 64 * 1024;

/// The benchmark capture's counter descriptions, read back from its description files as
/// generation reads them.
zqcformat::capture::detail::capture_xml_properties_t bench_properties(const test::scratch_directory_t& folder)
{
    const test::capture_writer_t capture(folder.path());
    // Uses the same counters and board name as the full benchmark capture, so the handler sees
    // matching descriptions.
    test::write_gpu_descriptions(capture, gpu_bench_counters(), "bench-board");
    return read_capture_properties(folder.path());
}

/// One pass over the whole channel, as generation runs it: every frame, the handler's finish, then
/// the flush of the machine's OpenCL generator after its last GPU channel. Returns seconds; `jobs`
/// is the number of timeline job uids the generator handed out.
template <class Sink>
double run_pass(const std::string& channel, zqcformat::external::external_machine_state_t<Sink>& machine, Sink& sink,
                std::uint32_t& jobs)
{
    // The timed span includes making the handler, the flush and the destruction of the generator.
    const auto start = std::chrono::steady_clock::now();
    zqcformat::external::estate_vosk_uds_data_t<Sink> handler(machine, sink);
    feed_in_frames(channel, frame_size, handler);
    // Without a generator there is nothing to flush, and jobs keeps the value the caller gave it,
    // 0 in a new result.
    if (machine.opencl_generator != nullptr) {
        machine.opencl_generator->flush_pending(sink);
        // The counter holds the next uid and the first is 1, so a value of 10 means 9 were handed
        // out. It is read after the flush, to include any uids given out there, and before reset()
        // destroys the generator.
        jobs = machine.opencl_generator->model().uids.job_uid - 1;
        machine.opencl_generator.reset();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

gpu_handler_bench_result_t run_gpu_handler_bench(std::uint64_t size)
{
    const test::scratch_directory_t folder;
    const auto properties = bench_properties(folder);
    std::string channel;
    // The extra frame leaves room for the last round, which may go past size, so the string need
    // not grow again while it is filled.
    channel.reserve(size + frame_size);
    gpu_handler_bench_result_t result;
    result.rounds = write_gpu_bench_channel(size, [&channel](const std::string& bytes) { channel += bytes; });
    result.channel_bytes = channel.size();

    zqcformat::external::external_machine_state_t<zqcformat::external::pass_one_sink_t> one(properties);
    // The sink type is spelled out because the machine is built on the base sink while the
    // argument is the counting one; deduction would find two different types and fail.
    result.pass_one_seconds = run_pass<zqcformat::external::pass_one_sink_t>(channel, one, result.pass_one, result.pass_one_jobs);

    // Replaces the default sink, made with 0, by one that knows the channel's clock base, against
    // which events before the start are judged.
    result.pass_two = counting_pass_two_sink_t(gpu_bench_clock_base);
    zqcformat::external::external_machine_state_t<zqcformat::external::pass_two_sink_t> two(properties);
    result.pass_two_seconds = run_pass<zqcformat::external::pass_two_sink_t>(channel, two, result.pass_two, result.pass_two_jobs);
    return result;
}

int run_gpu_handler_bench_command(std::uint64_t size, std::ostream& out)
{
    const gpu_handler_bench_result_t r = run_gpu_handler_bench(size);
    const counting_pass_one_sink_t& one = r.pass_one;
    const counting_pass_two_sink_t& two = r.pass_two;
    // The expected number comes from the rounds alone: each has 4 commands with 2 jobs each and 1
    // blocking call, so 1000 rounds make 9000 jobs.
    const std::uint64_t jobs = r.rounds * gpu_bench_jobs_per_round;
    out << "GPU channel " << r.channel_bytes << " bytes, " << r.rounds << " ms of GPU work, "
        << r.rounds * gpu_bench_commands_per_round << " OpenCL commands, " << jobs << " jobs\n";
    out << "pass one " << r.pass_one_seconds << " s, " << mb_per_second(r.channel_bytes, r.pass_one_seconds)
        << " MB/s: extends " << one.extends << ", cuts " << one.cuts << " (untimed " << one.untimed_cuts
        << "), untimed output " << one.untimed_outputs << ", job uids " << r.pass_one_jobs << "\n";
    out << "pass two " << r.pass_two_seconds << " s, " << mb_per_second(r.channel_bytes, r.pass_two_seconds)
        << " MB/s: warnings " << two.warnings << ", view definitions " << two.view_definitions
        << ", track definitions " << two.track_definitions << ", events before start " << two.before_start
        << ", job uids " << r.pass_two_jobs << "\n";
    out << "events " << two.kinds_text() << "\n";
    const std::uint64_t cam_jobs = two.events_of("cam_job");
    // The uid counts are compared only with each other, not with jobs, because a command takes a
    // uid of its own besides those of its jobs. The figures are already printed when a mismatch
    // returns 1.
    if (r.pass_one_jobs != r.pass_two_jobs || cam_jobs != jobs) {
        out << "MISMATCH: job uids pass one " << r.pass_one_jobs << ", pass two " << r.pass_two_jobs
            << "; cam_job events " << cam_jobs << " for " << jobs << " jobs\n";
        return 1;
    }
    out << "checked: both passes hand out " << r.pass_two_jobs << " job uids; " << cam_jobs
        << " cam_job events for " << jobs << " jobs\n";
    return 0;
}

}
