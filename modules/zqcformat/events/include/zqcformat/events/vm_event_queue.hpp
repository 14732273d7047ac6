#pragma once

#include "core/assertion_failure.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// The time-ordered event queue of one machine in pass two. Producers push events with their
/// mapped times in any order above the highest time already handed on; flushes hand them to the
/// consumer in ascending (time, push order). Events are kept in buckets of bucket_width ns, each
/// flagged when a push landed below its last entry, so in-order input is never sorted, and emptied
/// buckets are kept for reuse with their room, so a steady stream allocates only the events'
/// payloads.
///
/// The consumer provides handle(const visit_t&, Payload&) for every kind of Event (a variant of
/// boxed payloads); the handler may move from the payload. A handler must not push or flush: a push
/// could move the bucket being handed on under the flush, and a flush would hand the same entries on
/// twice, so either is an assertion failure.
template <class Event, class Consumer, std::uint64_t max_queued, std::int64_t bucket_width>
class vm_event_queue_t {
    static_assert(bucket_width > 0);

public:
    /// What a handler learns besides the payload: the event's time and the queue it came from.
    struct visit_t {
        std::int64_t timestamp;
        vm_event_queue_t* queue;
    };

    explicit vm_event_queue_t(Consumer& consumer) : consumer_(consumer) {}

    vm_event_queue_t(const vm_event_queue_t&) = delete;
    vm_event_queue_t& operator=(const vm_event_queue_t&) = delete;

    /// Queues one event. A time below the highest one already handed on is an assertion failure
    /// and queues nothing.
    template <class Payload>
    void push(std::int64_t timestamp, Payload&& payload)
    {
        if (dispatching_) {
            CORVANE_FAIL("Event pushed while the queue hands events on");
        }
        if (highest_flushed_ != -1 && timestamp < highest_flushed_) {
            CORVANE_FAIL("Out of order event sequence received");
        }
        bucket_t& bucket = bucket_for(bucket_key(timestamp));
        if (!bucket.entries.empty() && timestamp < bucket.entries.back().timestamp) {
            bucket.unsorted = true;
            any_unsorted_ = true;
        }
        bucket.entries.push_back(entry_t{timestamp, sequence_ + 1, box(std::forward<Payload>(payload))});
        ++sequence_;
        ++queued_count_;
    }

    /// Hands on, in order, every queued event whose time is at most limit.
    void flush_until(std::int64_t limit) { flush(&limit); }

    /// Hands on every queued event, in order, and lets go of the room kept for later events.
    void flush_all()
    {
        flush(nullptr);
        spare_buckets_.clear();
        spare_capacity_ = 0;
        std::vector<order_t>().swap(order_);
        std::vector<entry_t>().swap(rest_);
    }

    /// Whether a partial flush may run now: the queue is known sorted, or it holds more than the
    /// maximum queued count.
    [[nodiscard]] bool may_flush_partially() const noexcept
    {
        return !any_unsorted_ || queued_count_ > max_queued;
    }

    [[nodiscard]] Consumer& consumer() const noexcept { return consumer_; }
    [[nodiscard]] std::uint64_t bucket_count() const noexcept { return buckets_.size(); }
    [[nodiscard]] std::int64_t highest_flushed() const noexcept { return highest_flushed_; }
    [[nodiscard]] std::int64_t last_flush_limit() const noexcept { return last_flush_limit_; }
    void set_last_flush_limit(std::int64_t limit) noexcept { last_flush_limit_ = limit; }
    [[nodiscard]] std::uint64_t sequence() const noexcept { return sequence_; }
    [[nodiscard]] std::uint64_t queued_count() const noexcept { return queued_count_; }
    [[nodiscard]] bool any_unsorted() const noexcept { return any_unsorted_; }

private:
    struct entry_t {
        std::int64_t timestamp;
        std::uint64_t sequence;
        Event event;
    };

    struct bucket_t {
        std::vector<entry_t> entries;
        bool unsorted = false;
    };

    /// Where an entry of a flagged bucket goes: sorting these instead of the entries moves no event.
    struct order_t {
        std::int64_t timestamp;
        std::uint64_t sequence;
        std::size_t index;
    };

    using bucket_map_t = std::map<std::int64_t, bucket_t>;

    /// Whatever one bucket held, a new one starts with room for no more than this many entries.
    static constexpr std::size_t max_room_hint = 256;
    using bucket_node_t = typename bucket_map_t::node_type;

    /// All negative times share bucket -1, which sorts before bucket 0.
    static constexpr std::int64_t bucket_key(std::int64_t timestamp) noexcept
    {
        return timestamp < 0 ? -1 : timestamp / bucket_width;
    }

    template <class Payload>
    static Event box(Payload&& payload)
    {
        if constexpr (std::is_same_v<std::remove_cvref_t<Payload>, Event>) {
            return std::forward<Payload>(payload);
        } else {
            using payload_t = std::remove_cvref_t<Payload>;
            return Event(std::in_place_type<std::unique_ptr<payload_t>>,
                         std::make_unique<payload_t>(std::forward<Payload>(payload)));
        }
    }

    /// Pushes nearly always land in the bucket of the previous push, so that one is looked at first.
    /// A new bucket reuses the node and vector of one emptied earlier when there is one, so a
    /// steady stream allocates neither. A new bucket gets room for as many entries as the bucket
    /// pushed into before it holds: neighbouring milliseconds carry about as many events, so it
    /// need not grow through every power of two on the way.
    bucket_t& bucket_for(std::int64_t key)
    {
        if (last_used_ != buckets_.end() && last_used_->first == key) {
            return last_used_->second;
        }
        if (last_used_ != buckets_.end()) {
            room_hint_ = std::min(last_used_->second.entries.size(), max_room_hint);
        }
        last_used_ = buckets_.lower_bound(key);
        if (last_used_ == buckets_.end() || last_used_->first != key) {
            if (spare_buckets_.empty()) {
                last_used_ = buckets_.emplace_hint(last_used_, key, bucket_t{});
            } else {
                bucket_node_t node = std::move(spare_buckets_.back());
                spare_buckets_.pop_back();
                spare_capacity_ -= node.mapped().entries.capacity();
                node.key() = key;
                last_used_ = buckets_.insert(last_used_, std::move(node));
            }
            auto& entries = last_used_->second.entries;
            if (entries.capacity() < room_hint_) {
                entries.reserve(std::bit_ceil(room_hint_));
            }
        }
        return last_used_->second;
    }

    /// Keeps an emptied bucket for reuse while the kept vectors have room for no more than twice
    /// max_queued entries in all: about what the buckets of a full queue take, since vectors grow
    /// by doubling, so the queue keeps no more than it needed anyway.
    void retire(typename bucket_map_t::iterator it)
    {
        if (it == last_used_) {
            last_used_ = buckets_.end();
        }
        bucket_node_t node = buckets_.extract(it);
        const std::size_t capacity = node.mapped().entries.capacity();
        if (spare_capacity_ + capacity <= 2 * max_queued) {
            node.mapped().unsorted = false;
            spare_capacity_ += capacity;
            spare_buckets_.push_back(std::move(node));
        }
    }

    void dispatch(entry_t& entry)
    {
        const visit_t visit{entry.timestamp, this};
        std::visit([&](auto& boxed) { consumer_.handle(visit, *boxed); }, entry.event);
        highest_flushed_ = std::max(highest_flushed_, entry.timestamp);
    }

    /// Hands on the entries up to the limit in (time, push order) and keeps the rest sorted.
    /// Returns whether the whole bucket was handed on.
    bool flush_sorted(bucket_t& bucket, const std::int64_t* limit)
    {
        auto& entries = bucket.entries;
        auto end = entries.begin();
        for (; end != entries.end(); ++end) {
            if (limit != nullptr && end->timestamp > *limit) {
                break;
            }
            dispatch(*end);
        }
        const bool all = end == entries.end();
        entries.erase(entries.begin(), end);
        return all;
    }

    /// As flush_sorted for a flagged bucket: the order is sorted, not the entries, and only what
    /// stays queued is moved, into its sorted place.
    bool flush_unsorted(bucket_t& bucket, const std::int64_t* limit)
    {
        auto& entries = bucket.entries;
        order_.clear();
        order_.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            order_.push_back(order_t{entries[i].timestamp, entries[i].sequence, i});
        }
        std::sort(order_.begin(), order_.end(), [](const order_t& left, const order_t& right) {
            return left.timestamp != right.timestamp ? left.timestamp < right.timestamp
                                                     : left.sequence < right.sequence;
        });
        bucket.unsorted = false;
        auto next = order_.begin();
        for (; next != order_.end(); ++next) {
            if (limit != nullptr && next->timestamp > *limit) {
                break;
            }
            dispatch(entries[next->index]);
        }
        if (next == order_.end()) {
            entries.clear();
            return true;
        }
        rest_.clear();
        rest_.reserve(static_cast<std::size_t>(order_.end() - next));
        for (; next != order_.end(); ++next) {
            rest_.push_back(std::move(entries[next->index]));
        }
        // The handed-on entries go with the old vector, whose room is kept for the next time.
        entries.swap(rest_);
        rest_.clear();
        return false;
    }

    void flush(const std::int64_t* limit)
    {
        if (dispatching_) {
            CORVANE_FAIL("Queue flushed while it hands events on");
        }
        // Cleared however the flush ends: a handler's exception must not leave every later push refused.
        struct dispatching_scope_t {
            bool& flag;
            explicit dispatching_scope_t(bool& f) : flag(f) { flag = true; }
            ~dispatching_scope_t() { flag = false; }
            dispatching_scope_t(const dispatching_scope_t&) = delete;
            dispatching_scope_t& operator=(const dispatching_scope_t&) = delete;
        } scope(dispatching_);
        std::uint64_t remaining = 0;
        bool rest_unsorted = false;
        bool stopped = false;
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            bucket_t& bucket = it->second;
            if (stopped) {
                rest_unsorted = rest_unsorted || bucket.unsorted;
                remaining += bucket.entries.size();
                ++it;
                continue;
            }
            const bool all = bucket.unsorted ? flush_unsorted(bucket, limit) : flush_sorted(bucket, limit);
            if (all) {
                retire(it++);
            } else {
                stopped = true;
                remaining += bucket.entries.size();
                ++it;
            }
        }
        queued_count_ = remaining;
        any_unsorted_ = rest_unsorted;
    }

    Consumer& consumer_;
    bucket_map_t buckets_;
    typename bucket_map_t::iterator last_used_ = buckets_.end();
    /// Room a new bucket gets, from the bucket pushed into before it, at most max_room_hint.
    std::size_t room_hint_ = 0;
    std::vector<bucket_node_t> spare_buckets_;
    std::size_t spare_capacity_ = 0;
    std::vector<order_t> order_;
    std::vector<entry_t> rest_;
    std::int64_t highest_flushed_ = -1;
    std::int64_t last_flush_limit_ = -1;
    std::uint64_t sequence_ = 0;
    std::uint64_t queued_count_ = 0;
    bool any_unsorted_ = false;
    bool dispatching_ = false;
};

}
