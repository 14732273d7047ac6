#pragma once

#include <boost/filesystem/path.hpp>

#include <system_error>

namespace corvane::filesystem {

/// Removes root and everything below it without ever following a symbolic link: a link is
/// removed as a link, whatever it points to, and a directory swapped for a link while the
/// removal runs is not entered. A root that is a link loses only the link. Goes on past
/// errors and returns the first one; a missing root is no error.
std::error_code remove_tree(const boost::filesystem::path& root) noexcept;

/// Removes every entry of the folder that is not itself a folder (files, symbolic links, FIFOs),
/// never following a link; sub-folders and what they hold stay. A folder that is a symbolic link
/// is not entered. Goes on past errors and returns the first one; a missing folder is no error.
std::error_code remove_files_in(const boost::filesystem::path& folder) noexcept;

}
