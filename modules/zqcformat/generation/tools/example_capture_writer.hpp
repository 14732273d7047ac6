#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::tools {

/// Writes the example capture: the four XML descriptions, one data file (a summary frame, proc
/// frames with two attributes and their sample ids, kernel symbols, thread names, memory maps and
/// CPU online and offline times, the tracepoint formats, a metadata frame, a perf sync thread
/// frame and the perf records of the workload with its idle, CPU-frequency and trace-marker
/// tracepoint samples), the images of images_dir (example-app and libexample.so, copied into the
/// capture's images folder) and a jitdump file of example-app's jitted code. The samples and their
/// call chains are placed in the functions of those images, so the bytes depend on nothing but
/// this code and the images.
void write_example_capture(const boost::filesystem::path& images_dir, const boost::filesystem::path& capture_dir);

}
