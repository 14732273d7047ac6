#pragma once

#include "test_support/capture/frame.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::test {

/// One reading of a perf sync thread: the monotonic raw clock and the timer count taken with it.
struct sync_pair_t {
    std::uint64_t clock_monotonic_raw = 0;
    std::uint64_t vcount = 0;
};

/// A perf sync thread frame (type 15).
frame_t perf_sync_thread_frame(std::uint32_t cpu, std::int32_t pid, std::int32_t tid, std::uint64_t freq,
                               const std::vector<sync_pair_t>& pairs);

}
