/*
 * Passes a non-empty mapping to madvise with MADV_WILLNEED and ignores the result.
 */
#include "advise_will_need.hpp"

#include <sys/mman.h>

namespace corvane::db::read {

void advise_will_need(std::span<const std::byte> mapping) noexcept
{
    if (!mapping.empty()) {
        (void)::madvise(const_cast<std::byte*>(mapping.data()), mapping.size(), MADV_WILLNEED);
    }
}

}
