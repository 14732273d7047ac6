/*
 * Lets the system take back pages of a mapping that a forward reader has passed, in steps of at
 * least step_bytes_ to limit the number of madvise calls.
 */
#include "core/passed_pages_release.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace corvane {

// begin is rounded up to a page: with 4096-byte pages, 5000 gives 8192.
passed_pages_release_t::passed_pages_release_t(std::span<const std::byte> mapping,
                                               std::uint64_t begin,
                                               std::uint64_t step_bytes) noexcept
    : mapping_(mapping)
    , step_bytes_(std::max<std::uint64_t>(step_bytes, 1))
    , page_mask_(~(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) - 1))
    , released_(std::min<std::uint64_t>((begin + ~page_mask_) & page_mask_, mapping.size() & page_mask_))
{
}

void passed_pages_release_t::passed(std::uint64_t offset) noexcept
{
    // Rounded down, so the page that holds offset stays: 10000 gives 8192.
    const std::uint64_t end = std::min<std::uint64_t>(offset, mapping_.size()) & page_mask_;
    if (end <= released_ || end - released_ < step_bytes_) {
        return;
    }
    // A hint: when it fails, the pages just stay mapped.
    static_cast<void>(::madvise(const_cast<std::byte*>(mapping_.data()) + released_, end - released_, MADV_DONTNEED));
    released_ = end;
}

}
