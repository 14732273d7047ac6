#pragma once

#include <cstddef>

namespace corvane {

/// Bounds what the heap keeps of the memory it was given back, for the whole process: blocks of
/// 4 MiB or more get mappings of their own, and an arena's free top over 4 MiB goes back to the
/// system. By default glibc raises both bounds, up to 32 and 64 MiB, as large blocks come and go,
/// so the arena of each thread that once held large blocks keeps tens of MiB that no other thread
/// reuses. No effect under the address sanitizer, whose allocator stands in for glibc's.
void limit_retained_heap() noexcept;

/// Gives the system back every whole free page the heap holds, in every arena, not only the free
/// tops: after a phase whose many threads each left their arena's middle full of freed blocks, so
/// that the next phase's memory does not come on top of them. No effect under the address
/// sanitizer.
void release_free_heap() noexcept;

/// The bytes that the heap holds free for reuse, in every arena (left by blocks given back below
/// its tops, and the tops it keeps): memory mostly in place already, which costs no fault to
/// reuse. 0 under the address sanitizer.
std::size_t retained_heap_bytes() noexcept;

}
