#pragma once

#include "counting_channel_sinks.hpp"

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the annotation channel handler benchmark saw and took.
struct annotate_handler_bench_result_t {
    std::uint64_t channel_bytes = 0;
    /// Milliseconds of the annotated application in the channel.
    std::uint64_t rounds = 0;
    double pass_one_seconds = 0;
    double pass_two_seconds = 0;
    counting_pass_one_sink_t pass_one;
    counting_pass_two_sink_t pass_two{0};
    std::uint64_t counter_definitions = 0;
};

/// Writes the benchmark capture's "ANNOTATE 5" channel of about `size` bytes in memory and times
/// its handler alone in pass one and in pass two, each over counting sinks in frames of 64 KiB.
annotate_handler_bench_result_t run_annotate_handler_bench(std::uint64_t size);

/// Runs the benchmark and prints MB/s per pass and the counts; 1 when the events are not the
/// ones the channel's messages make or the passes cut the channel differently.
int run_annotate_handler_bench_command(std::uint64_t size, std::ostream& out);

}
