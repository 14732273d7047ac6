#include "core/heap_retention.hpp"

#include <malloc.h>

namespace corvane {

namespace {

constexpr int retained_block_bytes = 4 << 20;

}

void limit_retained_heap() noexcept
{
#if !defined(__SANITIZE_ADDRESS__)
    // Setting either bound turns off glibc's raising of both, so both are set.
    (void)::mallopt(M_MMAP_THRESHOLD, retained_block_bytes);
    (void)::mallopt(M_TRIM_THRESHOLD, retained_block_bytes);
#endif
}

}
