#pragma once

#include "captures/capture_directory.hpp"

#include <boost/filesystem/path.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace corvane::elfdwarf {

/// True for a relative path made of plain components only: not empty, no leading '/', no
/// empty, "." or ".." component, no backslash, no NUL and no drive prefix. Only such archive
/// member names (and image file names) may name a metadata folder.
bool is_plain_relative_path(std::string_view name);

/// The metadata folder of an image: db/image-metadata/name, then /entry for an archive
/// member. Both must be plain relative paths (assertion otherwise).
boost::filesystem::path metadata_folder(const analysis::capture_directory_t& directory, const std::string& name,
                                        const std::string& entry);

/// Makes every folder from db down to the given metadata folder a real folder of the capture,
/// creating those that are missing, so that writing and removing there stays inside the capture.
/// An entry on the way that is not a folder (a symbolic link, a file, a FIFO) is replaced by a
/// new folder, never followed; the replaced paths are returned. Throws
/// boost::filesystem::filesystem_error when a folder cannot be made.
std::vector<boost::filesystem::path> make_metadata_folder(const analysis::capture_directory_t& directory,
                                                          const boost::filesystem::path& folder);

}
