#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::trelvis {

/// Makes sure the directory exists, creating it as one level when it does not. Throws
/// boost::filesystem::filesystem_error when it cannot be created (a missing parent among the
/// reasons) or when the path names something other than a directory.
void ensure_output_directory(const boost::filesystem::path& directory);

/// Creates one directory level; a directory that is already there, also one that another
/// process created a moment ago, is accepted.
void create_output_directory_level(const boost::filesystem::path& directory);

}
