#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace corvane::tools {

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
