#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::tools {

/// The raw perf_clockid time at which the text ftrace benchmark capture starts.
constexpr std::uint64_t ftrace_text_bench_clock_base = 1'000'000'000;

/// What each millisecond of the benchmark trace holds: two scheduler switches (which no counter
/// takes), an idle entry and exit, a frequency change, a nested trace marker's begin and end and
/// one value of the configured gauge, eight lines in all.
constexpr std::uint64_t ftrace_text_bench_lines_per_round = 8;

/// Hands the benchmark trace lines (after the channel's "FTRACE 1" line) to `append`, a
/// millisecond at a time, until at least `size` bytes were handed; returns the milliseconds.
std::uint64_t write_ftrace_text_bench_channel(std::uint64_t size, const std::function<void(const std::string&)>& append);

/// Writes a text ftrace benchmark capture: the counters of the text ftrace capture (the frequency
/// counter and the gauge's field counter) and one "FTRACE 1" channel of about `size` bytes in
/// external frames of 64 KiB, in data files of at most 256 MiB. The same size always gives the
/// same bytes. Returns the channel bytes written.
std::uint64_t write_ftrace_text_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

/// Writes the text ftrace capture of the lost-data benchmark: the counters of the text ftrace
/// capture and one "FTRACE 1" channel of `lines` rounds, each an idle entry a microsecond apart
/// followed by a kernel lost-data line "CPU:<round % 2> [LOST <round + 1> EVENTS]", so that every
/// lost-data line is a distinct warning. Returns the channel bytes written.
std::uint64_t write_ftrace_lost_bench_capture(std::uint64_t lines, const boost::filesystem::path& capture_dir);

}
