#pragma once

#include "counting_channel_sinks.hpp"
#include "ftrace2_bench_capture_writer.hpp"

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the binary ftrace handler benchmark saw and took.
struct ftrace2_handler_bench_result_t {
    ftrace2_bench_channel_t channel;
    double pass_one_seconds = 0;
    double pass_two_seconds = 0;
    counting_pass_one_sink_t pass_one;
    counting_pass_two_sink_t pass_two{0};
    /// The records pass two handed to the machine's tracepoint processing.
    std::uint64_t dispatched = 0;
};

/// Writes one benchmark "FTRACE 2" channel of about `size` bytes in memory and times its handler
/// alone in pass one and in pass two, each over counting sinks in frames of 64 KiB; pass two's
/// tracepoint processing only counts the records.
ftrace2_handler_bench_result_t run_ftrace2_handler_bench(std::uint64_t size);

/// Runs the benchmark and prints MB/s per pass and the counts; 1 when pass one does not cut after
/// every page or pass two does not dispatch every record.
int run_ftrace2_handler_bench_command(std::uint64_t size, std::ostream& out);

}
