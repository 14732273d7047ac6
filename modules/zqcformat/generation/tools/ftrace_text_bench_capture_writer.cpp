/*
 * Generates text ftrace benchmark traces: a mixed workload in rounds of one millisecond, and a
 * second one that alternates idle entries with lost-data lines. The mixed rounds go to a callback,
 * so the same generator fills a string in memory or the channel frames of a capture. Both captures
 * begin with the same preamble of descriptions, summary frame and task names, and then stream
 * their lines into a single channel.
 */
#include "ftrace_text_bench_capture_writer.hpp"

#include "bench_data_files.hpp"

#include "test_support/capture/ftrace_text_capture_writer.hpp"
#include "test_support/capture/ftrace_text_writer.hpp"
#include "test_support/capture/proc_frame_builder.hpp"
#include "test_support/capture/summary_frame_builder.hpp"
#include "test_support/capture_writer.hpp"

#include <cstdio>

namespace corvane::tools {

namespace {

constexpr std::uint64_t round_length = 1'000'000;
constexpr std::uint32_t app_process = 3000;
// The sched_switch texts in round() spell this id out as 3001, so both must change together.
constexpr std::uint32_t app_thread = 3001;
constexpr std::int32_t channel_fd = 5;

/// One millisecond of the trace at t on a CPU.
void round(test::ftrace_text_writer_t& w, std::uint64_t r, std::uint64_t t)
{
    // CPUs alternate by round. The offsets below rise from 0 to 900 microseconds, short of a full
    // round, so lines stay in time order across rounds and CPUs.
    const std::uint32_t cpu = static_cast<std::uint32_t>(r % 2);
    const std::string cpu_id = std::to_string(cpu);
    const std::string pid = std::to_string(app_process);
    const auto line = [&](std::uint64_t at, std::string task, std::uint32_t tid, std::string event, std::string args) {
        w.line({std::move(task), tid, cpu, "d..2", test::ftrace_time(t + at), std::move(event), std::move(args)});
    };
    char level[16];
    // Wraps at 4096, so round 4097 writes 0x1 and the longest text, 0xfff, fits the buffer easily.
    std::snprintf(level, sizeof level, "0x%x", static_cast<unsigned>(r % 4096));
    line(0, "bench-worker", app_thread, "sched_switch",
         "prev_comm=bench-worker prev_pid=3001 prev_prio=120 prev_state=S ==> next_comm=swapper/" + cpu_id +
             " next_pid=0 next_prio=120");
    line(10'000, "<idle>", 0, "cpu_idle", "state=1 cpu_id=" + cpu_id);
    // Cycles through 400000, 800000, 1200000 and 1600000. A CPU comes up every second round, so
    // its value differs from its previous one: CPU 0 alternates between 400000 and 1200000.
    line(200'000, "<idle>", 0, "cpu_frequency", "state=" + std::to_string(400'000 * (r % 4 + 1)) + " cpu_id=" + cpu_id);
    // The unsigned 32-bit form of -1, with which cpu_idle reports the exit from idle.
    line(400'000, "<idle>", 0, "cpu_idle", "state=4294967295 cpu_id=" + cpu_id);
    line(410'000, "<idle>", 0, "sched_switch",
         "prev_comm=swapper/" + cpu_id + " prev_pid=0 prev_prio=120 prev_state=R ==> next_comm=bench-worker next_pid=3001 "
         "next_prio=120");
    // The marker names the process, 3000, though thread 3001 writes it. The round number lengthens
    // the line as it grows, so bytes per round are not constant.
    line(500'000, "bench-worker", app_thread, "tracing_mark_write", "B|" + pid + "|frame " + std::to_string(r));
    line(700'000, "bench-worker", app_thread, "gauge", std::string("level=") + level);
    line(900'000, "bench-worker", app_thread, "tracing_mark_write", "E|" + pid);
}

/// The descriptions, the summary frame and the bench application's tasks that both text trace
/// captures start with.
void write_bench_preamble(const test::capture_writer_t& capture, bench_data_files_t& files)
{
    test::ftrace_text_capture_t::write_descriptions(capture);
    // The 2 CPUs match the r % 2 by which both traces choose a CPU.
    files.frame(test::summary_frame_at(static_cast<std::int64_t>(ftrace_text_bench_clock_base), 2, 0xd05, "example-core"));
    test::proc_frame_builder_t tasks;
    tasks.comm(app_process, app_process, "/usr/bin/trace-bench", "trace-bench")
        .comm(app_process, app_thread, "/usr/bin/trace-bench", "bench-worker");
    files.frame(tasks.frame());
}

}

std::uint64_t write_ftrace_text_bench_channel(std::uint64_t size, const std::function<void(const std::string&)>& append)
{
    std::uint64_t written = 0;
    std::uint64_t r = 0;
    for (; written < size; ++r) {
        test::ftrace_text_writer_t w;
        // The first round starts one millisecond after the clock base, so no line falls on or
        // before the start.
        round(w, r, ftrace_text_bench_clock_base + (r + 1) * round_length);
        written += w.bytes().size();
        append(w.bytes());
    }
    return r;
}

std::uint64_t write_ftrace_text_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    bench_data_files_t files(capture);
    write_bench_preamble(capture, files);

    bench_channel_frames_t channel(files, channel_fd, test::ftrace_text_channel({}));
    write_ftrace_text_bench_channel(size, [&channel](const std::string& bytes) { channel.append(bytes); });
    // The channel writes through files, so it is closed first.
    channel.close();
    files.close();
    return channel.written();
}

std::uint64_t write_ftrace_lost_bench_capture(std::uint64_t lines, const boost::filesystem::path& capture_dir)
{
    const test::capture_writer_t capture(capture_dir);
    bench_data_files_t files(capture);
    write_bench_preamble(capture, files);

    bench_channel_frames_t channel(files, channel_fd, test::ftrace_text_channel({}));
    for (std::uint64_t r = 0; r < lines; ++r) {
        const auto cpu = static_cast<std::uint32_t>(r % 2);
        test::ftrace_text_writer_t w;
        // Round 4, for example, is on CPU 0 at 5 microseconds after the base and is followed by a
        // loss of 5 events.
        w.line({"<idle>", 0, cpu, "d..2", test::ftrace_time(ftrace_text_bench_clock_base + (r + 1) * 1000), "cpu_idle",
                "state=1 cpu_id=" + std::to_string(cpu)});
        w.lost(cpu, static_cast<std::uint32_t>(r + 1));
        channel.append(w.bytes());
    }
    channel.close();
    files.close();
    return channel.written();
}

}
