/*
 * Writes one metadata file through a memory buffer and system calls, with XML escaping for
 * attribute values. The first error from opening, writing or closing stays in error_ and stops
 * further writes, so callers can append without checks and learn of a failure from finish, which
 * logs it and throws. finish must come last, as the destructor closes the file without flushing
 * the buffer.
 */
#include "analysis/db/write/metadata_file_writer.hpp"

#include "core/codec_error.hpp"
#include "core/log_record.hpp"

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane::analysis::db::write {

metadata_file_writer_t::metadata_file_writer_t(const boost::filesystem::path& db_folder, std::string_view file_name)
    : path_((db_folder / std::string(file_name)).string()), file_name_(file_name)
{
    buffer_.reserve(buffer_capacity);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = errno;
    }
}

metadata_file_writer_t::~metadata_file_writer_t()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void metadata_file_writer_t::append_attribute_value(std::string_view value)
{
    // Start of the run not yet copied. Ordinary characters go out as whole runs: a<b is appended
    // as a, the entity for <, and b.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char* entity = nullptr;
        switch (value[i]) {
            case '"': entity = "&quot;"; break;
            case '&': entity = "&amp;"; break;
            case '\'': entity = "&apos;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            // A NUL ends the value as it would a C string, keeping the text before it.
            case '\0': append(value.substr(plain, i - plain)); return;
            default: continue;
        }
        append(value.substr(plain, i - plain));
        append(entity);
        plain = i + 1;
    }
    append(value.substr(plain));
}

void metadata_file_writer_t::flush()
{
    std::size_t written = 0;
    // write may take part of the buffer, so the loop resumes after the bytes taken. EINTR is
    // retried. After a failed open error_ is already set, so the negative descriptor is not
    // written to.
    while (error_ == 0 && written < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
        if (n < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        written += static_cast<std::size_t>(n);
    }
    buffer_.clear();
}

void metadata_file_writer_t::finish()
{
    flush();
    if (fd_ >= 0) {
        // Some file systems report a failed write only when the file is closed.
        if (::close(fd_) != 0 && error_ == 0) {
            error_ = errno;
        }
        // Keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
    }
    if (error_ != 0) {
        const std::error_code reason(error_, std::generic_category());
        CORVANE_LOG(warning) << path_ << " could not be written: " << reason.message();
        // The library's number for a file it cannot write, whether opening or writing failed.
        throw codec_exception_t(codec_error_t::could_not_write_metadata,
                                file_name_ + " could not be written due to "
                                    + std::to_string(static_cast<int>(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)));
    }
}

}
