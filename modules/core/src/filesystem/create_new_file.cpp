/*
 * Replaces whatever file stands at a path with a new, empty one and returns a stream open for
 * writing; failures throw std::system_error with the path.
 */
#include "core/filesystem/create_new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace corvane::filesystem {

std::ofstream create_new_file(const boost::filesystem::path& path)
{
    const std::string name = path.string();
    // A missing file is no error, since the name only has to be free for the exclusive creation
    // below.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), name);
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), name);
    }
    ::close(fd);
    // The file just made is this program's own and empty; the stream opens that file.
    std::ofstream stream(name, std::ios::binary | std::ios::out);
    if (!stream.is_open()) {
        throw std::system_error(EIO, std::generic_category(), name);
    }
    return stream;
}

}
