#include "core/filesystem/copy_file.hpp"

#include "core/filesystem/mapped_descriptor.hpp"
#include "core/filesystem/owned_descriptor.hpp"
#include "core/log_record.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace corvane::filesystem {
namespace {

[[noreturn]] void fail(int error, const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    throw boost::filesystem::filesystem_error("boost::filesystem::copy_file", from, to,
                                              boost::system::error_code(error, boost::system::system_category()));
}

/// What copy_data gives for a source that ended before its size, or grew: a file being written
/// while it is collected, whose copy would match neither what it was nor what it is.
constexpr int source_changed = -1;

[[noreturn]] void fail_changed(const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    throw boost::filesystem::filesystem_error("boost::filesystem::copy_file: the source changed size while it was copied",
                                              from, to, boost::system::error_code(EIO, boost::system::system_category()));
}

/// A source rewritten in place while it was read: the copy may hold old and new bytes both.
[[noreturn]] void fail_rewritten(const boost::filesystem::path& from, const boost::filesystem::path& to)
{
    throw boost::filesystem::filesystem_error("boost::filesystem::copy_file: the source changed while it was copied",
                                              from, to, boost::system::error_code(EIO, boost::system::system_category()));
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/// Whether the two looks at one open file see it as the same file, unchanged in between.
bool same_identity(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim)
           && same_time(a.st_ctim, b.st_ctim);
}

std::int64_t nanoseconds(const struct timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// The status of the open file once its modification and change times lie outside the tick of
/// the coarse clock that sets them. A write within the tick they lie in would leave them as they
/// are, and the copy could not tell it; a file modified just now is given a few ticks to settle,
/// and one still written then fails as changed.
struct stat settled_status(int fd, const struct stat& opened, const boost::filesystem::path& from,
                           const boost::filesystem::path& to)
{
    struct timespec grain {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &grain) != 0) {
        return opened;
    }
    const std::int64_t tick = std::max<std::int64_t>(nanoseconds(grain), 1);
    struct stat status = opened;
    for (int wait = 0;; ++wait) {
        struct timespec now {};
        if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
            return status;
        }
        const auto near_now = [&](const struct timespec& t) {
            const std::int64_t apart = nanoseconds(t) - nanoseconds(now);
            return apart > -tick && apart < tick;
        };
        if (!near_now(status.st_mtim) && !near_now(status.st_ctim)) {
            return status;
        }
        if (wait == 20) {
            fail_rewritten(from, to);
        }
        const struct timespec pause {0, static_cast<long>(std::min<std::int64_t>(tick, 100'000'000))};
        ::nanosleep(&pause, nullptr);
        if (::fstat(fd, &status) != 0) {
            fail(errno, from, to);
        }
    }
}

int open_retrying(int folder, const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::openat(folder, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/// Opens path into file and returns what it is; throws unless it is a regular file.
struct stat open_regular(owned_descriptor_t& file, const char* path, const boost::filesystem::path& from,
                         const boost::filesystem::path& to)
{
    // Not blocking: a source swapped for a FIFO since it was looked at must not hold the copy.
    file.fd = open_retrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        fail(errno, from, to);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(ENOSYS, from, to);
    }
    return status;
}

/// Moves the file staged in the folder staging to the new name to in the folder to_folder, never
/// replacing what stands there; 0 or the error.
int place_new(int staging, const char* staged, int to_folder, const char* to)
{
    if (::renameat2(staging, staged, to_folder, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
        return error;
    }
    // A file system whose rename cannot refuse to replace: a hard link refuses, then the staged
    // name goes.
    if (::linkat(staging, staged, to_folder, to, 0) == 0) {
        ::unlinkat(staging, staged, 0);
        return 0;
    }
    error = errno;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) {
        return error;
    }
    // Neither: only one run works on a capture at a time (its lock), so looking first is enough.
    struct stat status {};
    if (::fstatat(to_folder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    return ::renameat(staging, staged, to_folder, to) == 0 ? 0 : errno;
}

/// The new file a copy is written into, in the staging folder; removed unless it was placed.
class staged_file_t {
public:
    staged_file_t(const folder_handle_t& staging, mode_t mode, const boost::filesystem::path& from,
                  const boost::filesystem::path& to)
        : staging_(staging)
    {
        // Copies side by side, and what a stopped run left, take other names. Readable too, so
        // that the finished copy can be checked before it is placed.
        for (int attempt = 0; attempt < 1024; ++attempt) {
            name_ = "copy-" + std::to_string(next_number_++);
            file_.fd = open_retrying(staging.fd(), name_.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
            if (file_.fd >= 0) {
                return;
            }
            if (errno != EEXIST) {
                fail(errno, from, to);
            }
        }
        fail(EEXIST, from, to);
    }
    staged_file_t(const staged_file_t&) = delete;
    staged_file_t& operator=(const staged_file_t&) = delete;
    ~staged_file_t()
    {
        if (!placed_) {
            ::unlinkat(staging_.fd(), name_.c_str(), 0);
        }
    }

    int fd() const noexcept { return file_.fd; }

    /// Moves the file to the name to in to_folder; 0 or the error.
    int place(const folder_handle_t& to_folder, const std::string& to)
    {
        const int error = place_new(staging_.fd(), name_.c_str(), to_folder.fd(), to.c_str());
        placed_ = error == 0;
        return error;
    }

private:
    static inline std::atomic<std::uint64_t> next_number_ {0};
    const folder_handle_t& staging_;
    owned_descriptor_t file_;
    std::string name_;
    bool placed_ = false;
};

/// Writes all of the bytes; 0 or the error.
int write_all(int out, const char* bytes, std::size_t size)
{
    for (std::size_t written = 0; written < size;) {
        const ssize_t put = ::write(out, bytes + written, size - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        written += static_cast<std::size_t>(put);
    }
    return 0;
}

/// Copies the first size bytes of in to out, in the kernel unless the file system copies only by
/// reading; 0, the error, or source_changed when the source ends before size.
int copy_data(int in, int out, std::uint64_t size, const copy_steps_t& steps)
{
    constexpr std::uint64_t max_transfer = 0x7ffff000u;
    std::array<char, 1 << 16> buffer {};
    bool by_reading = steps.by_reading;
    std::uint64_t copied = 0;
    while (copied < size) {
        std::uint64_t wanted = std::min({size - copied, std::max<std::uint64_t>(steps.most_per_step, 1), max_transfer});
        ssize_t moved = 0;
        if (!by_reading) {
            moved = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(wanted), 0);
            if (moved < 0) {
                const int error = errno;
                if (error == EINTR) {
                    continue;
                }
                // Nothing was moved yet on a file system that cannot copy this way.
                if (copied == 0 && (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL)) {
                    by_reading = true;
                    continue;
                }
                return error;
            }
        }
        else {
            wanted = std::min<std::uint64_t>(wanted, buffer.size());
            moved = ::read(in, buffer.data(), static_cast<std::size_t>(wanted));
            if (moved < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            if (const int error = write_all(out, buffer.data(), static_cast<std::size_t>(moved)); error != 0) {
                return error;
            }
        }
        if (moved == 0) {
            return source_changed;
        }
        copied += static_cast<std::uint64_t>(moved);
        if (steps.after_step) {
            if (const int error = steps.after_step(copied); error != 0) {
                return error;
            }
        }
    }
    return 0;
}

}

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to,
               const boost::filesystem::path& staging)
{
    logging::deferred_log_t log;
    copy_file(from, to, staging, log);
    log.emit();
    return true;
}

bool copy_file(const boost::filesystem::path& from, const boost::filesystem::path& to,
               const boost::filesystem::path& staging, logging::deferred_log_t& log, const copy_steps_t& steps)
{
    folder_handle_t to_folder;
    folder_handle_t staging_folder;
    try {
        to_folder = folder_handle_t::open(to.has_parent_path() ? to.parent_path() : boost::filesystem::path("."));
        staging_folder = folder_handle_t::open(staging);
    }
    catch (const boost::filesystem::filesystem_error& e) {
        fail(e.code().value(), from, to);
    }
    return copy_file(from, to_folder, to.filename().string(), staging_folder, log, steps);
}

bool copy_file(const boost::filesystem::path& from, const folder_handle_t& to_folder, const std::string& to_name,
               const folder_handle_t& staging, logging::deferred_log_t& log, const copy_steps_t& steps)
{
    const boost::filesystem::path to = to_folder / to_name;
    // A FIFO would block the copy and a device such as /dev/zero never end it.
    const boost::filesystem::file_status status = boost::filesystem::status(from);
    if (boost::filesystem::exists(status) && !boost::filesystem::is_regular_file(status)) {
        throw boost::filesystem::filesystem_error(
            "corvane::filesystem::copy_file: not a regular file", from, to,
            boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    }
    owned_descriptor_t in;
    const struct stat opened_stat = open_regular(in, from.c_str(), from, to);
    // Refused before any byte is copied, as the final move would refuse it; a link there counts,
    // and is never followed.
    struct stat to_stat {};
    if (::fstatat(to_folder.fd(), to_name.c_str(), &to_stat, AT_SYMLINK_NOFOLLOW) == 0) {
        fail(EEXIST, from, to);
    }
    if (errno != ENOENT) {
        fail(errno, from, to);
    }
    // Writable while it is written, whatever the source's mode; the source's permissions follow,
    // but never set-user or set-group: a copy is read, not run. The copy is not forced to disk
    // before it is analysed: an image copy of hundreds of MB would otherwise hold its worker
    // until the disk has written it, as no other output waits.
    const struct stat from_stat = settled_status(in.fd, opened_stat, from, to);
    const mode_t mode = from_stat.st_mode & 0777;
    staged_file_t staged(staging, mode | S_IWUSR, from, to);
    const auto size = static_cast<std::uint64_t>(from_stat.st_size);
    if (const int error = copy_data(in.fd, staged.fd(), size, steps); error != 0) {
        if (error == source_changed) {
            fail_changed(from, to);
        }
        fail(error, from, to);
    }
    struct stat copied_stat {};
    if (::fstat(in.fd, &copied_stat) != 0) {
        fail(errno, from, to);
    }
    if (static_cast<std::uint64_t>(copied_stat.st_size) != size) {
        fail_changed(from, to);
    }
    // Rewritten in place at its size, the source would leave a copy equal to neither what it was
    // nor what it is; the next collection copies it again.
    if (!same_identity(from_stat, copied_stat)) {
        fail_rewritten(from, to);
    }
    if (steps.check_copy) {
        std::optional<mapped_descriptor_t> copy;
        try {
            copy.emplace(staged.fd(), size);
        }
        catch (const std::system_error& e) {
            fail(e.code().value(), from, to);
        }
        steps.check_copy(copy->bytes());
    }
    // Set whatever the creation mask took away.
    if (::fchmod(staged.fd(), mode) != 0) {
        fail(errno, from, to);
    }
    if (const int error = staged.place(to_folder, to_name); error != 0) {
        fail(error, from, to);
    }
    CORVANE_DEFER_LOG(log, info) << "Successfully copied " << from << " into " << to;
    return true;
}

}
