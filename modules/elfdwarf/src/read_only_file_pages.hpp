#pragma once

#include <cstddef>
#include <span>

namespace corvane::elfdwarf::detail {

/// The pages of bytes mapped read-only from a file, which the process may let go: they come back
/// from the page cache, unchanged, when read again. For bytes anywhere else (the heap, a writable
/// mapping) it does nothing.
class read_only_file_pages_t {
public:
    explicit read_only_file_pages_t(std::span<const std::byte> bytes);

    /// Drops the whole pages inside part (which lies in the bytes) from the process's memory.
    void release(std::span<const std::byte> part) const noexcept;

private:
    bool releasable_ = false;
};

}
