#include "core/filesystem/view_regular_file.hpp"

#include "core/filesystem/mapped_descriptor.hpp"

#include <boost/filesystem/exception.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::filesystem {
namespace {

[[noreturn]] void fail(const boost::filesystem::path& path, int error)
{
    throw boost::filesystem::filesystem_error("Cannot read the file", path,
                                              boost::system::error_code(error, boost::system::system_category()));
}

}

void view_regular_file(const boost::filesystem::path& path, const std::function<void(std::span<const std::byte>)>& use)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(path, errno);
    }
    std::optional<mapped_descriptor_t> mapping;
    struct stat status {};
    int error = 0;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    }
    else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    }
    else {
        try {
            mapping.emplace(fd, static_cast<std::uint64_t>(status.st_size));
        }
        catch (const std::system_error& e) {
            error = e.code().value();
        }
    }
    ::close(fd);
    if (error != 0) {
        fail(path, error);
    }
    use(mapping->bytes());
}

}
