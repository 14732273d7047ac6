#pragma once

#include <boost/filesystem/path.hpp>

#include <set>
#include <string>

namespace corvane::test {

/// The example capture as committed in the checkout (examples/capture). Tests never run the
/// program on it in place, and never depend on what a run there left behind.
boost::filesystem::path committed_example_capture();

/// The paths (relative, with "/" between folders) of the committed example's files, without
/// what a run of the program leaves in it: its db and report-new folders.
std::set<std::string> example_capture_files(const boost::filesystem::path& capture);

/// Copies the committed example's files into destination, which is created.
void copy_example_capture(const boost::filesystem::path& destination);

}
