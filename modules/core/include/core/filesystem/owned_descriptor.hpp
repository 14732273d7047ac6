#pragma once

#include <unistd.h>

namespace corvane::filesystem {

/// A file descriptor, closed when it goes out of scope; -1 holds none.
struct owned_descriptor_t {
    int fd = -1;

    owned_descriptor_t() = default;
    explicit owned_descriptor_t(int descriptor) noexcept : fd(descriptor) {}
    owned_descriptor_t(const owned_descriptor_t&) = delete;
    owned_descriptor_t& operator=(const owned_descriptor_t&) = delete;
    ~owned_descriptor_t()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}
