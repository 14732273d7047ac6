#pragma once

#include "counting_channel_sinks.hpp"
#include "perfetto_bench_capture_writer.hpp"

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the Perfetto channel handler benchmark saw and took.
struct perfetto_handler_bench_result_t {
    perfetto_bench_channel_t channel;
    double pass_one_seconds = 0;
    double pass_two_seconds = 0;
    counting_pass_one_sink_t pass_one;
    counting_pass_two_sink_t pass_two{0};
};

/// Writes the benchmark capture's "PERFETTO" channel of about `size` bytes in memory and times
/// its handler alone in pass one and in pass two, each over counting sinks in frames of 64 KiB,
/// for a generation-6 GPU.
perfetto_handler_bench_result_t run_perfetto_handler_bench(std::uint64_t size);

/// Runs the benchmark and prints MB/s and packets/s per pass and the counts; 1 when a pass did
/// not release one job per render stage or pass two warned.
int run_perfetto_handler_bench_command(std::uint64_t size, std::ostream& out);

}
