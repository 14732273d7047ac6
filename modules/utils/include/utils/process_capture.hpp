#pragma once

#include "utils/options.hpp"

#include <boost/filesystem/path.hpp>

namespace corvane::trelvis {

/// Analyses one capture directory. A path that is not a directory is reported and skipped;
/// errors that end the capture leave as exceptions (a failure to examine the path among them).
void process_capture(const boost::filesystem::path& capture_path, const options_t& options);

}
