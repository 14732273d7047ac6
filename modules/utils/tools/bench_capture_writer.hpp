#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace corvane::trelvis::bench {

/// Writes a capture at `capture_root` whose database holds `samples` periodic samples over 8
/// threads of one process, each with a call chain of 8 frames in the program and library of
/// `images` (a folder holding "prog" and "libfix.so", as the image-analysis test images lay
/// them out), four fifths of them from a hot set of 16 chains. The images are copied into the
/// capture and named in its session. Throws std::runtime_error when the images cannot be read.
void write_bench_capture(const boost::filesystem::path& capture_root, std::uint64_t samples,
                         const boost::filesystem::path& images);

}
