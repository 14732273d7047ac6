#pragma once

#include "counting_channel_sinks.hpp"

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the GPU channel handler benchmark saw and took.
struct gpu_handler_bench_result_t {
    std::uint64_t channel_bytes = 0;
    /// Milliseconds of GPU work in the channel, four OpenCL commands each.
    std::uint64_t rounds = 0;
    double pass_one_seconds = 0;
    double pass_two_seconds = 0;
    counting_pass_one_sink_t pass_one;
    counting_pass_two_sink_t pass_two{0};
    /// The timeline job uids each pass's OpenCL generator handed out (a command's uid, each of its
    /// job records' and each host call's).
    std::uint32_t pass_one_jobs = 0;
    std::uint32_t pass_two_jobs = 0;
};

/// Writes the benchmark capture's "VOSK_GRAPHICS 1" channel of about `size` bytes in memory and
/// times its handler alone in pass one and in pass two, each over counting sinks in frames of
/// 64 KiB, with the end-of-pass flush of the machine's OpenCL generator.
gpu_handler_bench_result_t run_gpu_handler_bench(std::uint64_t size);

/// Runs the benchmark and prints MB/s per pass and the counts; 1 when the passes hand out different
/// job uids or the cam_job events are not the jobs the channel's work makes.
int run_gpu_handler_bench_command(std::uint64_t size, std::ostream& out);

}
