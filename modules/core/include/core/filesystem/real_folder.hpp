#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace corvane::filesystem {

/// True when path names a folder itself, not a symbolic link to one (nor anything else).
bool is_real_folder(const boost::filesystem::path& path) noexcept;

/// Makes path a real folder: a missing one is created (its parent must exist), and whatever else
/// stands at the name (a symbolic link, a file, a FIFO) is removed first, never followed, so that
/// nothing written below path can land outside its parent. True when this call removed something;
/// several threads may call it at once and only one of them sees true. Throws
/// boost::filesystem::filesystem_error naming path when the folder cannot be made.
bool make_real_folder(const boost::filesystem::path& path);

/// The warning that says a folder's place held something else, which was replaced.
std::string replaced_folder_warning(const boost::filesystem::path& path);

}
