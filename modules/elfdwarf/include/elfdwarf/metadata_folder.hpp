#pragma once

#include "captures/capture_directory.hpp"

#include <boost/filesystem/path.hpp>

#include <string>
#include <string_view>

namespace corvane::elfdwarf {

/// True for a relative path made of plain components only: not empty, no leading '/', no
/// empty, "." or ".." component, no backslash, no NUL and no drive prefix. Only such archive
/// member names (and image file names) may name a metadata folder.
bool is_plain_relative_path(std::string_view name);

/// The metadata folder of an image: db/image-metadata/name, then /entry for an archive
/// member. Both must be plain relative paths (assertion otherwise).
boost::filesystem::path metadata_folder(const analysis::capture_directory_t& directory, const std::string& name,
                                        const std::string& entry);

/// True when no folder from db/image-metadata down to the given folder is a symbolic link, so
/// that writing and removing there stays inside the metadata root.
bool stays_inside_metadata_root(const analysis::capture_directory_t& directory, const boost::filesystem::path& folder);

}
