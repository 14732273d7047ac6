#include "captures/capture_lock.hpp"

#include "core/filesystem/remove_tree.hpp"
#include "core/log_record.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane::analysis {
namespace {

/// A descriptor closed when it goes out of scope.
struct descriptor_t {
    int fd = -1;
    ~descriptor_t()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

/// Errors that say the capture cannot be written: it is read without the lock.
bool is_read_only(int error) noexcept
{
    return error == EROFS || error == EACCES || error == EPERM;
}

[[noreturn]] void fail(const boost::filesystem::path& path, int error)
{
    throw std::system_error(error, std::generic_category(), "Cannot lock " + path.string());
}

/// Opens the lock file, replacing what is not a regular file at its name. Runs while the capture
/// folder itself is locked, so that two runs never replace each other's lock file.
int open_lock_file(int root_fd, const boost::filesystem::path& path)
{
    struct stat status {};
    if (::fstatat(root_fd, capture_lock_file_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode)) {
        CORVANE_LOG(error) << "WARNING: Replacing " << path << " with a lock file as it is not a file";
        const std::error_code removal = filesystem::remove_tree(path);
        if (removal && is_read_only(removal.value())) {
            return -1;
        }
        if (removal) {
            fail(path, removal.value());
        }
    }
    // Non-blocking, so that a FIFO put there in the meantime cannot stop the open.
    const int fd = ::openat(root_fd, capture_lock_file_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && !is_read_only(errno)) {
        fail(path, errno);
    }
    return fd;
}

}

capture_lock_t::capture_lock_t(const boost::filesystem::path& root)
{
    const boost::filesystem::path path = root / capture_lock_file_name;
    descriptor_t folder {::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) {
        fail(root, errno);
    }
    if (::flock(folder.fd, LOCK_EX) != 0) {
        fail(root, errno);
    }
    fd_ = open_lock_file(folder.fd, path);
    (void)::flock(folder.fd, LOCK_UN);
    if (fd_ < 0) {
        CORVANE_LOG(debug) << "Reading " << root << " without a lock as it cannot be written";
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return;
    }
    if (errno == EWOULDBLOCK) {
        // Shown at the default threshold: a run that seems to hang says what it waits for.
        CORVANE_LOG(error) << "Waiting for another run on " << root << " to finish";
        int result = 0;
        do {
            result = ::flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result == 0) {
            return;
        }
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    fail(path, error);
}

capture_lock_t::~capture_lock_t()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}
