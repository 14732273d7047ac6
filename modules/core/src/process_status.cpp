/*
 * Reads one numeric field of /proc/self/status, such as VmRSS, and gives 0 when the file or the
 * field is missing.
 */
#include "core/process_status.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace corvane {

std::uint64_t process_status_kib(std::string_view field) noexcept
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[8192];
    std::size_t size = 0;
    // One read may return less than was asked, so it repeats until the end, an error or a full
    // buffer.
    for (ssize_t n = 0; size < sizeof text - 1; size += static_cast<std::size_t>(n)) {
        n = ::read(fd, text + size, sizeof text - 1 - size);
        if (n <= 0) {
            break;
        }
    }
    ::close(fd);
    const std::string_view status(text, size);
    // Each field starts a line: "Name:\t  value kB".
    for (std::size_t at = 0; at < status.size();) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        // The colon test keeps a field from matching a longer name: "Vm" does not match "VmRSS:".
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
            std::uint64_t value = 0;
            // Blanks before the number are skipped and the unit ends it: "\t  1234 kB" gives 1234.
            for (const char c : line.substr(field.size() + 1)) {
                if (c >= '0' && c <= '9') {
                    value = value * 10 + static_cast<std::uint64_t>(c - '0');
                } else if (c != ' ' && c != '\t') {
                    break;
                }
            }
            return value;
        }
        at = end + 1;
    }
    return 0;
}

}
