#pragma once

#include <string>

namespace corvane::filesystem {

/// Whether a name read from outside input names a file directly in a folder: not empty, not "."
/// or "..", and without a separator, so that joined to the folder it never leads elsewhere.
bool is_plain_file_name(const std::string& name) noexcept;

}
