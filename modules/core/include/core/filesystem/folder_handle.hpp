#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <utility>

namespace corvane::filesystem {

/// An open folder that files are made in, moved into and removed from by name, relative to its
/// descriptor: whatever is renamed or linked into the folder's place meanwhile, what is written
/// through it stays in the folder that was opened.
class folder_handle_t {
public:
    folder_handle_t() = default;
    folder_handle_t(folder_handle_t&& other) noexcept;
    folder_handle_t& operator=(folder_handle_t&& other) noexcept;
    folder_handle_t(const folder_handle_t&) = delete;
    folder_handle_t& operator=(const folder_handle_t&) = delete;
    ~folder_handle_t();

    /// Opens the folder at path; a symbolic link as its last component is refused, never
    /// followed. Throws boost::filesystem::filesystem_error naming path.
    static folder_handle_t open(const boost::filesystem::path& path);

    /// Opens the folder name directly inside this one, refusing a symbolic link the same way.
    folder_handle_t open_child(const std::string& name) const;

    int fd() const noexcept { return fd_; }
    /// The path the folder was opened as, for messages.
    const boost::filesystem::path& path() const noexcept { return path_; }
    /// What the entry name inside the folder is called in messages.
    boost::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    /// Whether the entry name inside the folder is this very folder (not a link to it).
    bool holds_itself_as(const folder_handle_t& parent, const std::string& name) const noexcept;

private:
    folder_handle_t(int fd, boost::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    boost::filesystem::path path_;
};

}
