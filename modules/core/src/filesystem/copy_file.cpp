#include "core/filesystem/copy_file.hpp"

#include "core/log_record.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::filesystem {
namespace {

[[noreturn]] void fail(int error, const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    throw boost::filesystem::filesystem_error("boost::filesystem::copy_file", from, to,
                                              boost::system::error_code(error, boost::system::system_category()));
}

/// Closes the descriptor when it goes out of scope.
struct descriptor_t {
    int fd = -1;
    descriptor_t() = default;
    descriptor_t(const descriptor_t&) = delete;
    descriptor_t& operator=(const descriptor_t&) = delete;
    ~descriptor_t()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/// Opens path into file and returns what it is; throws unless it is a regular file.
struct stat open_regular(descriptor_t& file, const char* path, int flags, mode_t mode, const boost::filesystem::path& from,
                         const boost::filesystem::path& to)
{
    file.fd = open_retrying(path, flags, mode);
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        fail(errno, from, to);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(ENOSYS, from, to);
    }
    return status;
}

/// Copies with read and write, for file systems that copy no other way; 0 or the error.
int copy_by_reading(int in, int out)
{
    std::array<char, 1 << 16> buffer {};
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            written += put;
        }
    }
}

/// Copies the source's bytes in the kernel; 0 or the error. A source that ends early (cut while
/// it is copied) ends the copy rather than waiting for bytes that never come.
int copy_data(int in, int out, off_t size)
{
    constexpr std::size_t max_transfer = 0x7ffff000u;
    off_t copied = 0;
    while (copied < size) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(size - copied, static_cast<off_t>(max_transfer)));
        const ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, wanted, 0);
        if (moved < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            // Nothing was moved yet on a file system that cannot copy this way.
            if (copied == 0 && (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL)) {
                return copy_by_reading(in, out);
            }
            return error;
        }
        if (moved == 0) {
            return 0;
        }
        copied += moved;
    }
    return 0;
}

}

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    logging::deferred_log_t log;
    copy_file(from, to, log);
    log.emit();
    return true;
}

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to, logging::deferred_log_t& log)
{
    // A FIFO would block the copy and a device such as /dev/zero never end it.
    const boost::filesystem::file_status status = boost::filesystem::status(from);
    if (boost::filesystem::exists(status) && !boost::filesystem::is_regular_file(status)) {
        throw boost::filesystem::filesystem_error(
            "corvane::filesystem::copy_file: not a regular file", from, to,
            boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    }
    // The copy is not forced to disk before it is analysed: an image copy of hundreds of MB
    // would otherwise hold its worker until the disk has written it, as no other output waits.
    descriptor_t in;
    const struct stat from_stat = open_regular(in, from.c_str(), O_RDONLY | O_CLOEXEC, 0, from, to);
    // Writable while it is written, whatever the source's mode; the source's mode follows.
    descriptor_t out;
    const struct stat to_stat = open_regular(out, to.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_TRUNC | O_EXCL,
                                             from_stat.st_mode | S_IWUSR, from, to);
    if (const int error = copy_data(in.fd, out.fd, from_stat.st_size); error != 0) {
        fail(error, from, to);
    }
    if (to_stat.st_mode != from_stat.st_mode && ::fchmod(out.fd, from_stat.st_mode) != 0) {
        fail(errno, from, to);
    }
    CORVANE_DEFER_LOG(log, info) << "Successfully copied " << from << " into " << to;
    return true;
}

}
