#pragma once

#include "counting_channel_sinks.hpp"
#include "nevrix_bench_capture_writer.hpp"

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the neural-network channel handler benchmark saw and took.
struct nevrix_handler_bench_result_t {
    nevrix_bench_channel_t channel;
    double pass_one_seconds = 0;
    double pass_two_seconds = 0;
    counting_pass_one_sink_t pass_one;
    counting_pass_two_sink_t pass_two{0};
    /// The machine's uid counters after each pass: jobs, then tracks.
    std::uint32_t pass_one_jobs = 0;
    std::uint32_t pass_one_tracks = 0;
    std::uint32_t pass_two_jobs = 0;
    std::uint32_t pass_two_tracks = 0;
};

/// Writes the benchmark's "NEVRIX_V1" channel of about `size` bytes in memory and times its
/// handler alone in pass one and in pass two, each over counting sinks, one packet per frame.
nevrix_handler_bench_result_t run_nevrix_handler_bench(std::uint64_t size);

/// Runs the benchmark and prints MB/s per pass and the counts; 1 when the passes hand out
/// different uids, a frame failed, or the timeline jobs are not those the inferences make.
int run_nevrix_handler_bench_command(std::uint64_t size, std::ostream& out);

}
