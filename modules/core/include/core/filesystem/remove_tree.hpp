#pragma once

#include <boost/filesystem/path.hpp>

#include <system_error>
#include <vector>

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

/// An entry that could not be removed, as its path and the error.
struct removal_failure_t {
    boost::filesystem::path path;
    std::error_code error;
};

/// Removes everything inside the folder open as folder_fd, as remove_tree does below its root,
/// and returns each entry that could not be removed with its error, named below shown_as; a
/// folder that stays only because of what stays in it is not listed.
std::vector<removal_failure_t> remove_contents_at(int folder_fd, const boost::filesystem::path& shown_as);

}
