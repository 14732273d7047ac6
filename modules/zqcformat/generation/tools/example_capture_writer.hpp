#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::tools {

/// Writes the example capture: the four XML descriptions and one data file holding a summary
/// frame, proc frames (two attributes and their sample ids, kernel symbols, thread names, a
/// memory map, CPU online and offline times), a metadata frame and a perf sync thread frame.
/// The bytes depend on nothing but this code.
void write_example_capture(const boost::filesystem::path& capture_dir);

}
