#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

/// Narrows the search for the first key above a position in an ascending array of keys: the
/// positions from the smallest key to the largest are cut into equal power-of-two buckets, and
/// a table notes where each bucket's keys begin, so that a lookup reads one table entry and
/// compares the few keys of its bucket instead of searching the whole array.
class sorted_key_buckets_t {
public:
    /// Candidate places [first, last] of the first key above a position.
    struct range_t {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };

    sorted_key_buckets_t() = default;
    /// keys must ascend (equal neighbours allowed), number fewer than 2^32 and stay as they are
    /// while the table is used; about one bucket per keys_per_bucket keys.
    sorted_key_buckets_t(std::span<const std::uint64_t> keys, std::uint64_t keys_per_bucket);

    /// Where the first key above x may lie: first <= answer <= last, every key before first at
    /// or below x and every key from last on above it (so first == last is the answer).
    range_t candidates(std::uint64_t x) const noexcept
    {
        if (x < low_) {
            return {0, 0};
        }
        if (x >= high_) {
            return {count_, count_};
        }
        const std::uint64_t b = (x - low_) >> shift_;
        return {buckets_[b], buckets_[b + 1]};
    }

    /// The place of the first key above x among keys (the array the table was built from), or
    /// its size when every key is at or below x.
    std::uint64_t first_above(const std::uint64_t* keys, range_t range, std::uint64_t x) const noexcept
    {
        // Halving by a conditional move, not a branch: the steps depend on the range's length
        // only, so that neither a crowded bucket nor a random position costs mispredictions.
        std::uint64_t base = range.first;
        std::uint64_t n = range.last - range.first;
        if (n == 0) {
            return base;
        }
        while (n > 1) {
            const std::uint64_t half = n / 2;
            base = keys[base + half] <= x ? base + half : base;
            n -= half;
        }
        return base + (keys[base] <= x ? 1 : 0);
    }
    std::uint64_t first_above(const std::uint64_t* keys, std::uint64_t x) const noexcept
    {
        return first_above(keys, candidates(x), x);
    }

    bool empty() const noexcept { return count_ == 0; }

private:
    /// Element b: the number of keys k with k - low_ <= b << shift_, for b up to the last bucket + 1.
    std::vector<std::uint32_t> buckets_;
    std::uint64_t low_ = 1;  ///< the smallest key; with high_ 0, no position is in a bucket
    std::uint64_t high_ = 0; ///< the largest key
    unsigned shift_ = 0;
    std::uint64_t count_ = 0;
};

}
