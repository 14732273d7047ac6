#pragma once

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::process {

/// The first entry/name of a PATH value (entries separated by ":") that is a regular file,
/// following symbolic links, and that this process may execute. Empty entries are skipped
/// rather than read as the current directory, and a name that is empty or holds "/" or a NUL
/// is never searched, so the result is always a file directly inside a listed directory.
std::optional<boost::filesystem::path> find_on_path(const std::string& name, std::string_view path_value);

}
