#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::filesystem {

/// The first size bytes of an open file, mapped read-only for as long as it lives; none when
/// size is 0. The descriptor may be closed meanwhile.
class mapped_descriptor_t {
public:
    /// Throws std::system_error with the mapping's error.
    mapped_descriptor_t(int fd, std::uint64_t size);
    mapped_descriptor_t(const mapped_descriptor_t&) = delete;
    mapped_descriptor_t& operator=(const mapped_descriptor_t&) = delete;
    ~mapped_descriptor_t();

    std::span<const std::byte> bytes() const noexcept;

private:
    void* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}
