#pragma once

#include <cstdint>
#include <ostream>

namespace corvane::tools {

/// What one run of the capture warnings benchmark took.
struct capture_warnings_bench_result_t {
    std::uint64_t count = 0;
    /// Adding `count` distinct warnings to an empty table.
    double distinct_seconds = 0;
    /// Adding the same `count` warnings again, every one a duplicate.
    double duplicate_seconds = 0;
    std::uint64_t entries = 0;
    /// The table holds the warnings once each, in the order first added.
    bool in_order = false;
};

/// Times `count` distinct lost-data warnings (the text ftrace channel's "CPU:" lines) added to a
/// capture warnings table, then each of them added a second time.
capture_warnings_bench_result_t run_capture_warnings_bench(std::uint64_t count);

/// Runs the benchmark and prints the times and adds per second; 1 when the table did not keep
/// each warning once in first-added order.
int run_capture_warnings_bench_command(std::uint64_t count, std::ostream& out);

}
