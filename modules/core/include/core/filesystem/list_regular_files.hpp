#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace corvane::filesystem {

/// File name (last path component) to full path, ordered byte by byte.
using regular_file_listing_t = std::map<std::string, boost::filesystem::path>;

/// The non-empty regular files directly in directory (symbolic links followed), keyed by name;
/// empty when directory is not a directory or does not exist. An entry whose status cannot be
/// read (a symbolic-link loop) is skipped with a warning naming it; errors of the filesystem
/// library with the directory itself (an unreadable directory) propagate as its exception.
regular_file_listing_t list_regular_files(const boost::filesystem::path& directory);

/// As list_regular_files, for a folder of the capture whose contents are optional (images,
/// jitdumps): a folder that cannot be listed is taken as empty, with a warning naming it.
regular_file_listing_t list_regular_files_or_warn(const boost::filesystem::path& directory);

}
