#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane {

/// Gives back the pages of a read-only file mapping that a reading from front to back has passed,
/// a few MiB at a time. They stay in the page cache but no longer count as the process's memory,
/// so a large file read once costs a window of itself rather than its size; reading a page given
/// back maps it again, with the same bytes.
class passed_pages_release_t {
public:
    /// mapping: a whole read-only file mapping, page-aligned as the system maps files; the
    /// reading starts at offset begin, and no page holding a byte before it goes back.
    explicit passed_pages_release_t(std::span<const std::byte> mapping,
                                    std::uint64_t begin = 0,
                                    std::uint64_t step_bytes = std::uint64_t{8} << 20) noexcept;

    /// The reading no longer needs any byte before offset: the whole pages before it go back
    /// once they are a step's worth. Offsets at or behind what went back already are ignored.
    void passed(std::uint64_t offset) noexcept;

    /// Where the pages that went back end (from begin's page boundary on), a multiple of the page
    /// size.
    std::uint64_t released() const noexcept { return released_; }

private:
    std::span<const std::byte> mapping_;
    std::uint64_t step_bytes_;
    std::uint64_t page_mask_;
    std::uint64_t released_;
};

}
