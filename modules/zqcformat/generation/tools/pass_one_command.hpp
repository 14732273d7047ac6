#pragma once

#include <boost/filesystem/path.hpp>

#include <ostream>

namespace corvane::tools {

/// trelvis-capturetool pass-one DIR: runs pass one and the indexing steps over the capture and
/// prints what they found as fixed text. Returns the exit status: 0 when pass one completed, 1
/// when the capture ends with another result (printed). Decoding errors pass.
int run_pass_one_command(const boost::filesystem::path& capture_dir, std::ostream& out);

}
