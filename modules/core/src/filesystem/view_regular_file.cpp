/*
 * Lends the content of a regular file to a callback as one read-only mapping, and reports a
 * failure to open, check or map it as a filesystem_error with the path.
 */
#include "core/filesystem/view_regular_file.hpp"

#include "core/filesystem/mapped_descriptor.hpp"
#include "core/filesystem/owned_descriptor.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace corvane::filesystem {
namespace {

[[noreturn]] void fail(const boost::filesystem::path& path, int error)
{
    throw boost::filesystem::filesystem_error("Cannot read the file", path,
                                              boost::system::error_code(error, boost::system::system_category()));
}

}

// The span is valid only until use returns, as the mapping ends with this call.
void view_regular_file(const boost::filesystem::path& path, const std::function<void(std::span<const std::byte>)>& use)
{
    owned_descriptor_t file;
    do {
        // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the S_ISREG check
        // then refuses.
        file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (file.fd < 0 && errno == EINTR);
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        fail(path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        fail(path, EINVAL);
    }
    std::optional<mapped_descriptor_t> mapping;
    try {
        mapping.emplace(file.fd, static_cast<std::uint64_t>(status.st_size));
    }
    catch (const std::system_error& e) {
        fail(path, e.code().value());
    }
    // Called outside the try block, so a system_error thrown by use is not taken for a read
    // failure.
    use(mapping->bytes());
}

}
