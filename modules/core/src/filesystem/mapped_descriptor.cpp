/*
 * Maps the whole of an open descriptor read-only for the lifetime of one object and lends the
 * bytes out as a span.
 */
#include "core/filesystem/mapped_descriptor.hpp"

#include <cerrno>
#include <system_error>

#include <sys/mman.h>

namespace corvane::filesystem {

mapped_descriptor_t::mapped_descriptor_t(int fd, std::uint64_t size) : size_(static_cast<std::size_t>(size))
{
    // mmap refuses a length of zero, so an empty file gets no mapping and bytes() gives an empty
    // span.
    if (size_ == 0) {
        return;
    }
    void* const bytes = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (bytes == MAP_FAILED) {
        throw std::system_error(errno, std::system_category(), "mmap");
    }
    bytes_ = bytes;
}

mapped_descriptor_t::~mapped_descriptor_t()
{
    if (bytes_ != nullptr) {
        ::munmap(bytes_, size_);
    }
}

std::span<const std::byte> mapped_descriptor_t::bytes() const noexcept
{
    if (bytes_ == nullptr) {
        return {};
    }
    return {static_cast<const std::byte*>(bytes_), size_};
}

}
