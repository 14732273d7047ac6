#pragma once

#include <boost/filesystem/path.hpp>

#include <ostream>

namespace corvane::tools {

/// trelvis-capturetool generate DIR: generates the capture database alone (both passes, the
/// indexing steps and the metadata files; no images, no reports) and prints the capture data
/// size, the time of each step and the whole run, MB/s, database records (all, and backtraces)
/// per second, and peak resident and anonymous memory. A database already in DIR is replaced.
/// Returns 0 when generation succeeded, 1 otherwise.
int run_generate_command(const boost::filesystem::path& capture_dir, std::ostream& out);

}
