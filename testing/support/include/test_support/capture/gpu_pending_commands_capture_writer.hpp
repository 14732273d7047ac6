#pragma once

#include "test_support/capture/gpu_counter_descriptions.hpp"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

/// A GPU capture whose OpenCL queue was created without profiling: every command is released
/// before its profiling times arrive, so the end of the pass sends its jobs again at their early
/// start times. Times are offsets from t0 of the monotonic clock, which reads t0 when the capture
/// starts, in nanoseconds; the commands lie milliseconds apart, in several buckets of the event
/// queue.
///
/// The GPU channel (fd 3), in time order: a hardware-counter packet at 0 (GPU_ACTIVE, the first
/// value, reported as 0); queue `queue` of device `device_name` in context `cl_context` at 1 ms;
/// then one command per entry of `commands`: queued just before its host call, its kernels bound
/// at the host call, its closures retained by a job slot at the job start and released 0.3 ms
/// later, the command released 0.1 ms after that; a hardware-counter packet after each command's
/// release and the last one at 8 ms. No command gets profiling times.
struct gpu_pending_commands_capture_t {
    static constexpr std::uint64_t t0 = 1'000'000'000;
    static constexpr std::uint64_t ms = 1'000'000;
    static constexpr std::uint32_t app_process = 2200;
    static constexpr std::uint32_t app_thread = 2201;
    static constexpr std::uint32_t gpu_active_key = 40;

    static constexpr std::uint64_t cl_context = 0x7700bb20;
    static constexpr std::uint64_t queue = 0x9200;
    static constexpr const char* device_name = "Vosk-M52 r0p1";

    /// One command: the host call's time, its job's start and the names of its kernels (two or
    /// more make a job chain).
    struct command_t {
        std::uint64_t host_time;
        std::uint64_t job_start;
        std::vector<std::string> kernels;
    };
    /// Host calls at 2, 3.4, 4.7 and 6 ms, jobs 0.5 ms after them; the second command runs two
    /// kernels.
    static const std::vector<command_t> commands;

    static gpu_counters_t counters();
    /// The GPU channel as fd 3 sends it: its first line, then the packets.
    static std::string channel_stream();
    /// Where each packet of the channel starts in channel_stream().
    static std::vector<std::size_t> packet_starts();

    /// Writes captured.xml (with the GPU counter), session.xml, counters.xml, events.xml and one
    /// data file: the summary frame (t0, two cores), the perf attributes and the names of the
    /// application's process and thread, the GPU channel cut before each of the cuts (ascending
    /// positions inside channel_stream()), then the perf records: `app_thread` runs on CPU 0 from
    /// 9 ms to 10 ms and is sampled every 0.1 ms from 9.1 ms.
    static void write(const boost::filesystem::path& root, const std::vector<std::size_t>& cuts = {});
};

}
