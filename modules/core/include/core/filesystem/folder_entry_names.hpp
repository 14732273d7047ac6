#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace corvane::filesystem {

/// The names of the entries of the folder open as folder_fd, but "." and "..", read through the
/// descriptor (never through a path that another process may have swapped). A listing error is
/// kept in error unless error already holds one; the names read until then are returned.
std::vector<std::string> folder_entry_names(int folder_fd, std::error_code& error);

}
