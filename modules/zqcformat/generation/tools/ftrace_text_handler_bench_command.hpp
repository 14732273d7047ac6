#pragma once

#include "counting_channel_sinks.hpp"

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the text ftrace handler benchmark saw and took.
struct ftrace_text_handler_bench_result_t {
    std::uint64_t channel_bytes = 0;
    /// Milliseconds of trace, ftrace_text_bench_lines_per_round lines each.
    std::uint64_t rounds = 0;
    double pass_one_seconds = 0;
    double pass_two_seconds = 0;
    counting_pass_one_sink_t pass_one;
    counting_pass_two_sink_t pass_two{0};
    std::uint64_t idle_changes = 0;
    std::uint64_t markers = 0;
};

/// Writes the benchmark capture's "FTRACE 1" channel of about `size` bytes in memory and times its
/// handler alone in pass one and in pass two, each over counting sinks (and in pass two counting
/// trace services over the capture's counters) in frames of 64 KiB.
ftrace_text_handler_bench_result_t run_ftrace_text_handler_bench(std::uint64_t size);

/// Runs the benchmark and prints MB/s per pass and the counts; 1 when a pass missed lines: a cut
/// per line in pass one, and in pass two two idle changes, two markers, a frequency and a gauge
/// value per millisecond.
int run_ftrace_text_handler_bench_command(std::uint64_t size, std::ostream& out);

}
