#include "csv_output_file.hpp"

#include "core/log_record.hpp"

#include <boost/filesystem/operations.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::trelvis {

/// A buffered output stream buffer over a file descriptor that keeps the first write error.
class csv_output_file_t::fd_buffer_t final : public std::streambuf {
public:
    explicit fd_buffer_t(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    ~fd_buffer_t() override
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    fd_buffer_t(const fd_buffer_t&) = delete;
    fd_buffer_t& operator=(const fd_buffer_t&) = delete;

    /// Writes out the rest and closes the descriptor; the error number of the first failure, or 0.
    int close()
    {
        write_out();
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && error_ == 0) {
            error_ = errno;
        }
        return error_;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!write_out()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return write_out() ? 0 : -1; }

    /// A text at least a buffer long goes to the file as it is, after what is buffered, rather
    /// than being copied through the buffer a piece at a time.
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        if (count < static_cast<std::streamsize>(buffer_.size())) {
            return std::streambuf::xsputn(text, count);
        }
        if (!write_out()) {
            return 0;
        }
        write_all(text, static_cast<std::size_t>(count));
        return error_ == 0 ? count : 0;
    }

private:
    bool write_out()
    {
        write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        // After a failure the rest is dropped: the file is discarded anyway.
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return error_ == 0;
    }

    void write_all(const char* next, std::size_t count)
    {
        const char* const end = next + count;
        while (error_ == 0 && next < end) {
            const ssize_t written = ::write(fd_, next, static_cast<std::size_t>(end - next));
            if (written < 0) {
                if (errno != EINTR) {
                    error_ = errno;
                }
                continue;
            }
            next += written;
        }
    }

    int fd_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

namespace {

/// The name of a file that is being written in place of file: in the same folder, so that the
/// rename that puts it in place stays within one file system.
boost::filesystem::path temporary_name(const boost::filesystem::path& file)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return file.parent_path() / (file.filename().string() + ".partial-" + suffix);
}

/// Closes a descriptor of a file that a rename replaced, on a thread of its own: dropping the
/// last reference to a large file frees its cached pages, tens of milliseconds that the run need
/// not wait for.
void close_replaced_in_background(int fd) noexcept
{
    try {
        std::thread([fd] { ::close(fd); }).detach();
    }
    catch (const std::system_error&) {
        ::close(fd);
    }
}

}

bool csv_output_file_t::exchange_with_replaced(int replaced) const noexcept
{
    // Only a regular file is replaced so: a rename over a folder fails, and one over a link
    // replaces the link, which the plain rename below does as it always did.
    struct stat status {};
    if (replaced < 0 || ::fstat(replaced, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) != 0) {
        // A file system without exchanges, or the file gone meanwhile: the plain rename does.
        return false;
    }
    // The earlier file now has the temporary name; its pages are freed through the descriptor.
    ::unlink(temporary_.c_str());
    return true;
}

csv_output_file_t::csv_output_file_t(boost::filesystem::path file) : file_(std::move(file)), stream_(nullptr)
{
    // A new file of its own (never one that is in the way, nor a link), so that writing it
    // changes nothing else.
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary_ = temporary_name(file_);
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            buffer_ = std::make_unique<fd_buffer_t>(fd);
            stream_.rdbuf(buffer_.get());
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    CORVANE_LOG(error) << "Could not open output file " << file_ << ": " << std::strerror(errno);
    failed_ = true;
}

csv_output_file_t::~csv_output_file_t()
{
    discard();
}

void csv_output_file_t::discard() noexcept
{
    if (buffer_ == nullptr) {
        return;
    }
    stream_.rdbuf(nullptr);
    buffer_.reset();
    ::unlink(temporary_.c_str());
}

bool csv_output_file_t::close()
{
    if (buffer_ == nullptr) {
        return !failed_;
    }
    int error = buffer_->close();
    if (error == 0 && stream_.bad()) {
        error = EIO;
    }
    stream_.rdbuf(nullptr);
    buffer_.reset();
    // A path-only descriptor of the file being replaced: it opens nothing, whatever the file is.
    const int replaced = error == 0 ? ::open(file_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (error == 0 && !exchange_with_replaced(replaced) && ::rename(temporary_.c_str(), file_.c_str()) != 0) {
        error = errno;
    }
    if (replaced >= 0) {
        close_replaced_in_background(replaced);
    }
    if (error != 0) {
        ::unlink(temporary_.c_str());
        CORVANE_LOG(error) << "Could not write output file " << file_ << ": " << std::strerror(error);
        failed_ = true;
    }
    return !failed_;
}

}
