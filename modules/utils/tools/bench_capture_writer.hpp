#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace corvane::trelvis::bench {

/// The samples of a benchmark capture.
enum class bench_samples_t {
    /// Periodic samples with call chains.
    backtrace,
    /// SPE samples.
    spe,
};

/// Writes a capture at `capture_root` whose database holds `samples` samples over 8 threads of
/// one process in the program and library of `images` (a folder holding "prog" and
/// "libfix.so", as the image-analysis test images lay them out). Backtrace samples are periodic,
/// each with a call chain of 8 frames, four fifths of them from a hot set of 16 chains. SPE
/// samples each have their pc in one of the images' functions (four fifths in a hot set of 16),
/// three latency counters, an operation of any class and a time delta. The images are copied
/// into the capture and named in its session. Throws std::runtime_error when the images cannot
/// be read.
void write_bench_capture(const boost::filesystem::path& capture_root, std::uint64_t samples,
                         const boost::filesystem::path& images, bench_samples_t kind = bench_samples_t::backtrace);

}
