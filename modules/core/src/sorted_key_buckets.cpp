#include "core/sorted_key_buckets.hpp"

#include "core/assertion_failure.hpp"

#include <limits>

namespace corvane {

sorted_key_buckets_t::sorted_key_buckets_t(std::span<const std::uint64_t> keys, std::uint64_t keys_per_bucket)
    : count_(keys.size())
{
    CORVANE_CHECK(keys.size() < std::numeric_limits<std::uint32_t>::max() && keys_per_bucket != 0);
    if (keys.empty()) {
        return;
    }
    low_ = keys.front();
    high_ = keys.back();
    const std::uint64_t n = keys.size();
    const std::uint64_t span = high_ - low_;
    const std::uint64_t wanted = std::max<std::uint64_t>(1, n / keys_per_bucket);
    while (shift_ < 63 && (span >> shift_) >= wanted) {
        ++shift_;
    }
    const std::uint64_t last_bucket = span >> shift_;
    const std::uint64_t mask = (std::uint64_t{1} << shift_) - 1;
    // Key k counts in bucket b when its distance from low_, rounded up to whole buckets, is at
    // most b: computed so that nothing overflows near the top of the positions.
    buckets_.assign(last_bucket + 2, 0);
    std::uint64_t i = 0;
    for (std::uint64_t b = 0; b < buckets_.size(); ++b) {
        while (i < n) {
            const std::uint64_t d = keys[i] - low_;
            CORVANE_CHECK(i == 0 || keys[i - 1] <= keys[i]);
            if ((d >> shift_) + ((d & mask) != 0 ? 1 : 0) > b) {
                break;
            }
            ++i;
        }
        buckets_[b] = static_cast<std::uint32_t>(i);
    }
    CORVANE_CHECK(i == n && buckets_.back() == n);
}

}
