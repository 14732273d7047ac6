/*
 * Owns an open folder descriptor together with the path it was opened under, so that work inside
 * the folder can go through the descriptor. A handle comes from open() or, relative to another
 * handle, from open_child(); moving passes the descriptor on, and the last holder closes it.
 */
#include "core/filesystem/folder_handle.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::filesystem {
namespace {

int open_folder_at(int parent_fd, const char* name) noexcept
{
    int fd = -1;
    do {
        // O_NOFOLLOW makes a symbolic link as the last path component fail, and O_DIRECTORY does
        // so for anything that is not a folder.
        fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

[[noreturn]] void fail(const boost::filesystem::path& path, int error)
{
    throw boost::filesystem::filesystem_error("Cannot open the folder", path,
                                              boost::system::error_code(error, boost::system::system_category()));
}

}

// The source is left with -1, which its destructor does not close.
folder_handle_t::folder_handle_t(folder_handle_t&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

folder_handle_t& folder_handle_t::operator=(folder_handle_t&& other) noexcept
{
    // Without this test a self-move would close the descriptor the handle is to keep.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

folder_handle_t::~folder_handle_t()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

folder_handle_t folder_handle_t::open(const boost::filesystem::path& path)
{
    // "link/" would make the system resolve the link.
    std::string name = path.string();
    // "a/b//" becomes "a/b", while the root "/" stays as it is.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const int fd = open_folder_at(AT_FDCWD, name.c_str());
    if (fd < 0) {
        fail(path, errno);
    }
    return folder_handle_t(fd, path);
}

folder_handle_t folder_handle_t::open_child(const std::string& name) const
{
    const int fd = open_folder_at(fd_, name.c_str());
    if (fd < 0) {
        fail(path_ / name, errno);
    }
    return folder_handle_t(fd, path_ / name);
}

bool folder_handle_t::holds_itself_as(const folder_handle_t& parent, const std::string& name) const noexcept
{
    struct stat own {};
    struct stat entry {};
    // Device and inode together identify the folder, so this turns false once the name is gone or
    // stands for another folder. A link is not followed and does not count, and a failed look at
    // either side gives false as well.
    return ::fstat(fd_, &own) == 0 && ::fstatat(parent.fd_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0
           && S_ISDIR(entry.st_mode) && own.st_dev == entry.st_dev && own.st_ino == entry.st_ino;
}

}
