#pragma once

#include "test_support/capture/gpu_counter_descriptions.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::tools {

/// The raw perf_clockid time at which the benchmark capture starts.
constexpr std::uint64_t gpu_bench_clock_base = 1'000'000'000;

/// The OpenCL commands of each millisecond of the channel.
constexpr std::uint64_t gpu_bench_commands_per_round = 4;
/// The timeline jobs each millisecond generates: a host call and a GPU job per command, and the
/// blocking host call.
constexpr std::uint64_t gpu_bench_jobs_per_round = 2 * gpu_bench_commands_per_round + 1;

/// The GPU counters the benchmark capture configures.
test::gpu_counters_t gpu_bench_counters();

/// Hands the bytes of the benchmark channel (after its "VOSK_GRAPHICS 1" line) to `append`, a
/// millisecond of GPU work at a time, until at least `size` bytes were handed; returns the number
/// of milliseconds (each with four OpenCL commands).
std::uint64_t write_gpu_bench_channel(std::uint64_t size, const std::function<void(const std::string&)>& append);

/// Writes a GPU benchmark capture: one "VOSK_GRAPHICS 1" channel of about `size` bytes in
/// external frames of 64 KiB, in data files of at most 256 MiB. Each millisecond of GPU time
/// brings a hardware-counter packet of four counters, both driver timelines with three atoms
/// started and stopped on the three job slots, four OpenCL commands that are created, bound to a
/// kernel, timed and released with their closures, an event between two of them, and a blocking
/// host call; contexts are replaced every second. Everything created is deleted again, so the
/// decoders' memory stays the same whatever the size. Returns the channel bytes written. The
/// same size always gives the same bytes.
std::uint64_t write_gpu_bench_capture(std::uint64_t size, const boost::filesystem::path& capture_dir);

}
