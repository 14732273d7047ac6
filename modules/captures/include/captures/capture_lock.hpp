#pragma once

#include <boost/filesystem/path.hpp>

namespace corvane::analysis {

/// The name of the lock file in a capture folder.
inline constexpr const char* capture_lock_file_name = "trelvis.lock";

/// An exclusive advisory lock (flock) on one capture folder, taken before a run reads or writes
/// its db and report-new folders and held until the run leaves the capture, so that a second run
/// on the same capture waits for the first and then reuses what it wrote.
class capture_lock_t {
public:
    /// Takes the lock on the lock file in root, creating the file when missing. While another run
    /// holds it, one line (at the error level, shown by default) names the capture waited for. Anything at the lock file's
    /// name that is not a regular file (a link, a FIFO, a folder) is replaced, never followed or
    /// opened. A capture that cannot be written (read-only storage) is read without the lock.
    explicit capture_lock_t(const boost::filesystem::path& root);

    capture_lock_t(const capture_lock_t&) = delete;
    capture_lock_t& operator=(const capture_lock_t&) = delete;

    /// Releases the lock.
    ~capture_lock_t();

    /// False when the capture is read without the lock.
    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}
