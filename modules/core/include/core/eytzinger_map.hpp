#pragma once

#include "core/assertion_failure.hpp"
#include "core/eytzinger_permutation.hpp"

#include <boost/align/aligned_allocator.hpp>
#include <boost/core/noinit_adaptor.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

/// Per group (for example per machine), entries keyed by a 64-bit start address in Eytzinger
/// order: the sorted keys form an implicit binary search tree laid out breadth first, so a
/// search walks the key array from the front, one branch-free comparison per level. Read-only
/// once built; lookups from several threads need no lock.
template <typename entry_t>
class eytzinger_map_t {
public:
    /// Addresses past a key's entry that still belong to it, at most.
    static constexpr std::uint64_t max_entry_extent = 16384;

    struct group_t {
        /// Slot k (1 to count) holds the key of that slot; element 0 is an unread sentinel,
        /// so that a node's descendants a few levels down share cache lines.
        std::vector<std::uint64_t, boost::noinit_adaptor<boost::alignment::aligned_allocator<std::uint64_t, 64>>> keys;
        /// The entry of slot k at position k - 1. A builder leaves its slots as default
        /// initialisation does (entries of trivial types not written), since each is filled once.
        std::vector<entry_t, boost::noinit_adaptor<std::allocator<entry_t>>> entries;
        std::uint64_t count = 0;
        /// Slots (1-based) of the smallest and the largest key; 0 when the group is empty.
        std::uint64_t min_slot = 0;
        std::uint64_t max_slot = 0;
    };

    /// Lays out entries, which must be sorted by ascending key_of(entry), as the group
    /// group_key, replacing any group of that key.
    template <typename key_of_t>
    void build_group(std::uint64_t group_key, std::vector<entry_t> sorted_entries, key_of_t key_of)
    {
        const bool sorted = std::is_sorted(sorted_entries.begin(), sorted_entries.end(),
                                           [&](const entry_t& a, const entry_t& b) { return key_of(a) < key_of(b); });
        CORVANE_CHECK(sorted);

        const std::uint64_t n = sorted_entries.size();
        const std::vector<std::uint64_t> perm = eytzinger_permutation(n);
        group_t group;
        group.keys.reserve(n + 1);
        group.entries.reserve(n);
        group.keys.push_back(0);
        for (std::uint64_t k = 1; k <= n; ++k) {
            const std::uint64_t rank = perm[k - 1];
            group.keys.push_back(key_of(sorted_entries[rank]));
            group.entries.push_back(std::move(sorted_entries[rank]));
            if (rank == 0) {
                group.min_slot = k;
            }
            if (rank == n - 1) {
                group.max_slot = k;
            }
        }
        group.count = n;
        groups_.insert_or_assign(group_key, std::move(group));
    }

    /// Lays out n entries that arrive in ascending key order, each moved straight into its slot,
    /// so that no sorted copy of the entries is made first. They come either one at a time
    /// through add, or in runs of consecutive ranks (a rank is a place in ascending key order),
    /// each run filled by a range_filler_t of its own, side by side when need be, then joined.
    class group_builder_t {
    public:
        /// Fills the slots of ranks first, first + 1, ... first + count - 1 in that order. Fillers
        /// of runs that do not overlap may fill side by side on different threads; the builder
        /// must stay where it is until they are joined.
        class range_filler_t {
        public:
            /// False, taking nothing, once count entries were added or when key is below the
            /// last key added.
            bool add(std::uint64_t key, entry_t& entry)
            {
                if (added_ == count_ || (added_ != 0 && key < last_key_)) {
                    return false;
                }
                group_->keys[slot_] = key;
                group_->entries[slot_ - 1] = std::move(entry);
                if (added_ == 0) {
                    first_key_ = key;
                }
                last_key_ = key;
                ++added_;
                slot_ = successor(slot_, group_->count);
                return true;
            }

            /// Whether all count entries were added.
            bool complete() const noexcept { return added_ == count_; }

        private:
            friend class group_builder_t;

            range_filler_t(group_t& group, std::uint64_t first, std::uint64_t count) noexcept
                : group_(&group), first_(first), count_(count), slot_(count == 0 ? 0 : slot_of_rank(first, group.count))
            {
            }

            group_t* group_;
            std::uint64_t first_;
            std::uint64_t count_;
            std::uint64_t slot_;
            std::uint64_t added_ = 0;
            std::uint64_t first_key_ = 0;
            std::uint64_t last_key_ = 0;
        };

        /// The slots are not initialised: each gets its key and entry when it is filled.
        explicit group_builder_t(std::uint64_t n) : whole_(group_, 0, 0)
        {
            group_.keys.resize(n + 1);
            group_.keys[0] = 0;
            group_.entries.resize(n);
            group_.count = n;
            group_.min_slot = n == 0 ? 0 : leftmost(1, n);
            group_.max_slot = n == 0 ? 0 : rightmost(1, n);
            whole_ = range_filler_t(group_, 0, n);
        }

        // The fillers point into the group.
        group_builder_t(const group_builder_t&) = delete;
        group_builder_t& operator=(const group_builder_t&) = delete;
        group_builder_t(group_builder_t&& other) noexcept
            : group_(std::move(other.group_)), whole_(other.whole_), joined_(other.joined_)
        {
            whole_.group_ = &group_;
        }

        /// Adds the entry of the next rank, as a filler of all n ranks does; not to be mixed with
        /// range fillers.
        bool add(std::uint64_t key, entry_t& entry) { return whole_.add(key, entry); }

        /// A filler of the count ranks from first on; the run must lie within the n ranks.
        range_filler_t range(std::uint64_t first, std::uint64_t count)
        {
            CORVANE_CHECK(first <= group_.count && count <= group_.count - first);
            return range_filler_t(group_, first, count);
        }

        /// Ends a fill by ranges: true, the builder then complete, when the fillers, given in rank
        /// order, cover the n ranks one after another, each is complete and no key falls from one
        /// run to the next.
        bool join(std::span<const range_filler_t> fillers) noexcept
        {
            std::uint64_t next = 0;
            const range_filler_t* last_filled = nullptr;
            for (const range_filler_t& filler : fillers) {
                if (filler.group_ != &group_ || filler.first_ != next || !filler.complete()) {
                    return false;
                }
                next += filler.count_;
                if (filler.count_ == 0) {
                    continue;
                }
                if (last_filled != nullptr && filler.first_key_ < last_filled->last_key_) {
                    return false;
                }
                last_filled = &filler;
            }
            joined_ = next == group_.count;
            return joined_;
        }

        /// Whether all n entries were added, one at a time or by joined ranges.
        bool complete() const noexcept { return joined_ || whole_.complete(); }

    private:
        friend class eytzinger_map_t;

        static std::uint64_t leftmost(std::uint64_t k, std::uint64_t n) noexcept
        {
            while (2 * k <= n) {
                k *= 2;
            }
            return k;
        }

        static std::uint64_t rightmost(std::uint64_t k, std::uint64_t n) noexcept
        {
            while (2 * k + 1 <= n) {
                k = 2 * k + 1;
            }
            return k;
        }

        /// The in-order successor of slot k, or 0 after the last.
        static std::uint64_t successor(std::uint64_t k, std::uint64_t n) noexcept
        {
            if (2 * k + 1 <= n) {
                return leftmost(2 * k + 1, n);
            }
            // Up through the right children; the parent of the first left child comes next.
            while (k % 2 == 1) {
                k /= 2;
            }
            return k / 2;
        }

        /// How many of the n slots the subtree of slot k holds, level by level.
        static std::uint64_t subtree_size(std::uint64_t k, std::uint64_t n) noexcept
        {
            std::uint64_t size = 0;
            for (std::uint64_t first = k, last = k; first <= n; first = 2 * first, last = 2 * last + 1) {
                size += std::min(last, n) - first + 1;
            }
            return size;
        }

        /// The slot of the rank-th smallest key (rank below n), found from the root down.
        static std::uint64_t slot_of_rank(std::uint64_t rank, std::uint64_t n) noexcept
        {
            std::uint64_t k = 1;
            for (;;) {
                const std::uint64_t left = subtree_size(2 * k, n);
                if (rank == left) {
                    return k;
                }
                if (rank < left) {
                    k = 2 * k;
                }
                else {
                    rank -= left + 1;
                    k = 2 * k + 1;
                }
            }
        }

        group_t group_;
        range_filler_t whole_;
        bool joined_ = false;
    };

    /// Adds the builder's group as group_key, replacing any group of that key. A builder that did
    /// not get all its entries is a broken invariant.
    void build_group(std::uint64_t group_key, group_builder_t builder)
    {
        CORVANE_CHECK(builder.complete());
        groups_.insert_or_assign(group_key, std::move(builder.group_));
    }

    /// The group of group_key, or null.
    const group_t* find_group(std::uint64_t group_key) const noexcept
    {
        const auto it = groups_.find(group_key);
        return it == groups_.end() ? nullptr : &it->second;
    }

    /// The entry whose key equals x, or null.
    const entry_t* find_exact(std::uint64_t group_key, std::uint64_t x) const noexcept
    {
        const group_t* const group = find_non_empty_group(group_key);
        if (group == nullptr) {
            return nullptr;
        }
        // Lower bound: the slot of the smallest key >= x.
        const std::uint64_t k = bound_slot<false>(*group, x);
        if (k == 0 || k - 1 >= group->entries.size()) {
            return nullptr;
        }
        return group->keys[k] == x ? &group->entries[k - 1] : nullptr;
    }

    /// The entry whose range holds x, or null. An entry's range starts at its key and ends
    /// before the next key in ascending order or max_entry_extent past its key, whichever
    /// comes first.
    const entry_t* find_containing(std::uint64_t group_key, std::uint64_t x) const noexcept
    {
        const group_t* const group = find_non_empty_group(group_key);
        if (group == nullptr) {
            return nullptr;
        }
        const std::uint64_t n = group->count;
        const std::uint64_t* const keys = group->keys.data();
        // Upper bound: the slot of the smallest key > x.
        const std::uint64_t d = bound_slot<true>(*group, x);
        const bool has_successor = d != 0 && d <= n;

        const std::uint64_t p = has_successor ? predecessor_slot(d, n) : group->max_slot;
        if (p == 0 || p > group->entries.size()) {
            return nullptr;
        }
        const std::uint64_t next = has_successor && d <= group->entries.size() ? keys[d] : 0;
        // Without a successor next is 0 and the difference wraps: the range may not pass 2^64.
        const std::uint64_t limit = std::min(next - keys[p], max_entry_extent);
        return x - keys[p] < limit ? &group->entries[p - 1] : nullptr;
    }

    std::size_t group_count() const noexcept { return groups_.size(); }

private:
    const group_t* find_non_empty_group(std::uint64_t group_key) const noexcept
    {
        const group_t* const group = find_group(group_key);
        return group != nullptr && group->count != 0 ? group : nullptr;
    }

    /// Walks down from the root, going right where the slot's key is below x (with or_equal:
    /// not above x), and returns the slot of the last left turn: the first key >= x (> x), or 0.
    /// The comparison is added to the index, so the loop has no data-dependent branch.
    template <bool or_equal>
    static std::uint64_t bound_slot(const group_t& group, std::uint64_t x) noexcept
    {
        const std::uint64_t n = group.count;
        const std::uint64_t* const keys = group.keys.data();
        std::uint64_t k = 1;
        while (k <= n) {
            const bool right = or_equal ? keys[k] <= x : keys[k] < x;
            k = 2 * k + (right ? 1 : 0);
        }
        return k >> (std::countr_one(k) + 1);
    }

    /// The in-order predecessor of slot d in a tree of n slots, or 0 when d comes first.
    static std::uint64_t predecessor_slot(std::uint64_t d, std::uint64_t n) noexcept
    {
        if (2 * d <= n) {
            // The rightmost slot of d's left subtree.
            std::uint64_t p = 2 * d;
            while (2 * p + 1 <= n) {
                p = 2 * p + 1;
            }
            return p;
        }
        if (d % 2 == 1) {
            return d / 2;
        }
        // Up through the left children to the first right child; its parent comes before d.
        std::uint64_t s = d;
        while (s % 2 == 0) {
            s /= 2;
        }
        return s / 2;
    }

    std::unordered_map<std::uint64_t, group_t> groups_;
};

}
