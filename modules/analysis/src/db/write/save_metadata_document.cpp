#include "analysis/db/write/save_metadata_document.hpp"

#include "core/codec_error.hpp"
#include "core/log_record.hpp"

#include <fcntl.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

namespace corvane::analysis::db::write {
namespace {

/// Writes all of bytes to a new or truncated file; false with errno set on any failure, closing
/// included. The XML library's own file saving ignores write errors, so a full disk would leave a
/// truncated file behind a reported success.
bool write_whole_file(const std::string& path, const char* bytes, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only when the file is closed.
    return ::close(fd) == 0;
}

}

void save_metadata_document(tinyxml2::XMLDocument& document, const boost::filesystem::path& db_folder,
                            std::string_view file_name)
{
    document.InsertFirstChild(document.NewDeclaration(R"(xml version="1.0" encoding="UTF-8")"));
    const auto path = (db_folder / std::string(file_name)).string();

    tinyxml2::XMLPrinter printer(nullptr, /*compact=*/true);
    document.Print(&printer);
    // CStrSize counts the terminating NUL, which is not part of the file.
    const auto size = static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    if (!write_whole_file(path, printer.CStr(), size)) {
        const std::error_code reason(errno, std::generic_category());
        CORVANE_LOG(warning) << path << " could not be written: " << reason.message();
        // The library's number for a file it cannot write, whether opening or writing failed.
        throw codec_exception_t(codec_error_t::could_not_write_metadata,
                                std::string(file_name) + " could not be written due to "
                                    + std::to_string(static_cast<int>(tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)));
    }
}

}
