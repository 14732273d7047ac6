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

void release_free_heap() noexcept
{
#if !defined(__SANITIZE_ADDRESS__)
    (void)::malloc_trim(0);
#endif
}

std::size_t retained_heap_bytes() noexcept
{
#if !defined(__SANITIZE_ADDRESS__)
    // Blocks in the fast bins are too small to matter and are not merged until a large request.
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.fordblks > heap.fsmblks ? heap.fordblks - heap.fsmblks : 0;
#else
    return 0;
#endif
}

}
