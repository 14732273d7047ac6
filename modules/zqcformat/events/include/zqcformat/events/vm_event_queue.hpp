#pragma once

#include "core/assertion_failure.hpp"
#include "zqcformat/events/event_kind_index.hpp"
#include "zqcformat/events/payload_pool.hpp"
#include "zqcformat/events/queued_payload_codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::zqcformat::pass_two {

namespace detail {

/// Where the queue reads a packed payload back into: one reused object per packed kind.
template <class Payload>
using queued_scratch_slot_t =
    std::conditional_t<queued_payload_codec_t<Payload>::packed, std::optional<Payload>, std::monostate>;

template <class Event, std::size_t... I>
auto queued_scratch_of(std::index_sequence<I...>)
    -> std::tuple<queued_scratch_slot_t<typename std::variant_alternative_t<I, Event>::element_type>...>;

/// Whether Consumer takes Payload as the bytes its own flat codec writes
/// (Consumer::flat_codec_t<Payload> with flat = true).
template <class Consumer, class Payload>
constexpr bool takes_flat() noexcept
{
    if constexpr (requires { Consumer::template flat_codec_t<Payload>::flat; }) {
        return Consumer::template flat_codec_t<Payload>::flat;
    } else {
        return false;
    }
}

}

/// The time-ordered event queue of one machine in pass two. Producers push events with their
/// mapped times in any order above the highest time already handed on; flushes hand them to the
/// consumer in ascending (time, push order). Events are kept in buckets of bucket_width ns, each
/// flagged when a push landed below its last entry, so in-order input is never sorted, and emptied
/// buckets are kept for reuse.
///
/// An entry is 24 bytes whatever its kind: time and where its payload is; its place in its bucket
/// is its push order among the bucket's entries. A payload
/// pushed as itself moves into a block of the queue's payload pool (or is packed there, when its
/// kind has a packing codec and the queue already holds pack_from_queued events or more), so the
/// steady stream allocates nothing per event and handed-on blocks serve the next pushes; a payload
/// pushed as an Event (a variant of boxed payloads) keeps its box. Packing saves memory where much
/// is queued and costs time where little is: a payload moved in keeps its own buffers instead.
/// A bucket's entries lie in a list of small fixed chunks from a second pool: a bucket grows
/// without copying what it holds, and a queue that holds a million events never asks the heap for
/// room. A replay that cannot hand on as it goes (channel handlers or SPE data still to come) keeps
/// every event queued until the end, so what an entry and a bucket's last chunk leave unused is
/// fresh memory, which costs most there.
///
/// The consumer provides handle(const visit_t&, Payload&) for every kind of Event; the handler may
/// move from the payload. A consumer with handle_packed<Payload>(const visit_t&, const std::byte*,
/// std::size_t) gets a packed payload's bytes as they are instead, to read back where it likes.
/// A consumer with a flat codec for a kind (flat_codec_t<Payload>, flat = true, and
/// handle_flat<Payload> taking the same arguments as handle_packed) gets that kind's payloads as
/// the codec's bytes, written into the pool at the push instead of the payload moved in, while
/// the queue packs nothing: the payload keeps its buffers for the producer's next event, and the
/// consumer copies the bytes on in one piece. A handler must not push or flush: a push could move the bucket being
/// handed on under the flush, and a flush would hand the same entries on twice, so either is an
/// assertion failure.
template <class Event, class Consumer, std::uint64_t max_queued, std::int64_t bucket_width,
          std::uint64_t pack_from_queued = 0>
class vm_event_queue_t {
    static_assert(bucket_width > 0);

    static constexpr std::size_t kind_count = std::variant_size_v<Event>;
    template <std::size_t I>
    using payload_at_t = typename std::variant_alternative_t<I, Event>::element_type;

public:
    /// What a handler learns besides the payload: the event's time and the queue it came from.
    struct visit_t {
        std::int64_t timestamp;
        vm_event_queue_t* queue;
    };

    explicit vm_event_queue_t(Consumer& consumer) : consumer_(consumer) {}

    vm_event_queue_t(const vm_event_queue_t&) = delete;
    vm_event_queue_t& operator=(const vm_event_queue_t&) = delete;

    ~vm_event_queue_t()
    {
        for (auto& [key, bucket] : buckets_) {
            for_each_entry(bucket, [this](entry_t& entry) { release(entry); });
            free_chunks(bucket);
        }
    }

    /// Queues one event: a payload of one of Event's kinds (moved from, or copied when it is
    /// const) or an Event. A time below the highest one already handed on is an assertion failure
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
        entry_t entry{timestamp, nullptr, 0, 0, storage_t::boxed};
        store(entry, std::forward<Payload>(payload));
        bucket_t* bucket = nullptr;
        bool below_last = false;
        try {
            bucket = &bucket_for(bucket_key(timestamp));
            // Asked before make_room, which may start an empty chunk.
            below_last = bucket->size != 0 && timestamp < bucket->back().timestamp;
            make_room(*bucket);
        } catch (...) {
            release(entry);
            throw;
        }
        if (below_last) {
            bucket->unsorted = true;
            any_unsorted_ = true;
        }
        bucket->tail->entries[bucket->tail->end++] = entry;
        ++bucket->size;
        ++sequence_;
        ++queued_count_;
    }

    /// Whether a payload at timestamp could be handed on at once: nothing is queued and the time
    /// is not below the highest one handed on.
    [[nodiscard]] bool may_hand_on_now(std::int64_t timestamp) const noexcept
    {
        return queued_count_ == 0 && !dispatching_ && (highest_flushed_ == -1 || timestamp >= highest_flushed_);
    }

    /// Hands the payload to the consumer now, as a push and then a flush up to its time would,
    /// without storing it; the handler may move from it. Only when may_hand_on_now(timestamp),
    /// else an assertion failure. The caller sees to it that no event pushed before that flush
    /// would have come first.
    template <class Payload>
    void hand_on_now(std::int64_t timestamp, Payload& payload)
    {
        static_assert(event_kind_index_v<Event, Payload> < kind_count, "the payload is none of the queue's event kinds");
        if (!may_hand_on_now(timestamp)) {
            CORVANE_FAIL("Event handed on past queued or later events");
        }
        ++sequence_;
        const dispatching_scope_t scope(dispatching_);
        consumer_.handle(visit_t{timestamp, this}, payload);
        highest_flushed_ = std::max(highest_flushed_, timestamp);
    }

    /// hand_on_now of each element of a run (a timestamp and an event payload each) in turn, with
    /// one check and one hand-on scope for the whole run: a consumer that takes such a run whole
    /// (handle_run) gets it at once, with the queue. The times must not fall along the run, else
    /// an assertion failure and nothing is handed on. A handler's exception leaves the run's
    /// times out of the highest one handed on: the replay gives up on the queue then.
    template <class Run>
    void hand_on_run_now(Run& run)
    {
        if (run.empty()) {
            return;
        }
        if (!may_hand_on_now(run.front().timestamp)) {
            CORVANE_FAIL("Event handed on past queued or later events");
        }
        for (auto it = run.begin() + 1; it != run.end(); ++it) {
            if (it->timestamp < (it - 1)->timestamp) {
                CORVANE_FAIL("Event handed on past queued or later events");
            }
        }
        sequence_ += run.size();
        const dispatching_scope_t scope(dispatching_);
        if constexpr (requires { consumer_.handle_run(this, run); }) {
            consumer_.handle_run(this, run);
        } else {
            for (auto& element : run) {
                consumer_.handle(visit_t{element.timestamp, this}, element.event);
            }
        }
        highest_flushed_ = std::max(highest_flushed_, run.back().timestamp);
    }

    /// Hands on, in order, every queued event whose time is at most limit.
    void flush_until(std::int64_t limit) { flush(&limit); }

    /// Hands on, in order, every queued event of the buckets below the one timestamp falls in, so
    /// that each bucket is sorted once, when it is handed on whole, however its pushes were mixed.
    /// Does nothing when no such bucket holds events.
    void flush_before_bucket_of(std::int64_t timestamp)
    {
        const std::int64_t key = bucket_key(timestamp);
        if (buckets_.empty() || buckets_.begin()->first >= key) {
            return;
        }
        const std::int64_t limit = key * bucket_width - 1;
        flush(&limit, key - 1);
    }

    /// Hands on every queued event, in order, and lets go of the room kept for later events.
    void flush_all()
    {
        flush(nullptr);
        spare_buckets_.clear();
        std::vector<order_t>().swap(order_);
        std::vector<order_t>().swap(merged_);
        std::vector<std::size_t>().swap(runs_);
        std::vector<entry_t>().swap(rest_);
        pool_.release_if_unused();
        chunk_pool_.release_if_unused();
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
    /// Payload blocks in use, and slabs held (for tests and benchmarks).
    [[nodiscard]] const payload_pool_t& pool() const noexcept { return pool_; }
    /// The same of the chunks that hold the buckets' entries.
    [[nodiscard]] const payload_pool_t& chunk_pool() const noexcept { return chunk_pool_; }

private:
    enum class storage_t : std::uint8_t {
        /// A heap box taken over from a pushed Event.
        boxed,
        /// The payload object in a pool block.
        pooled,
        /// The payload's packed bytes in a pool block of size bytes.
        packed,
        /// The bytes of the consumer's flat codec in a pool block of size bytes.
        flat,
    };

    /// Plain data: the queue itself releases what payload points at, once the entry is handed on
    /// (or the queue is destroyed), so entries move and sort as 24 bytes.
    struct entry_t {
        std::int64_t timestamp;
        void* payload;
        std::uint32_t size;
        std::uint16_t kind;
        storage_t storage;
    };
    static_assert(sizeof(entry_t) == 24 && std::is_trivially_copyable_v<entry_t>);
    static_assert(kind_count <= std::numeric_limits<std::uint16_t>::max());

    static constexpr std::size_t chunk_bytes = 512;
    static constexpr std::size_t chunk_header_bytes = 16;
    static constexpr std::size_t chunk_entries = (chunk_bytes - chunk_header_bytes) / sizeof(entry_t);
    /// Entries [begin, end) of a bucket, in push order along the bucket's list of chunks.
    struct chunk_t {
        chunk_t* next;
        std::uint32_t begin;
        std::uint32_t end;
        entry_t entries[chunk_entries];
    };
    static_assert(sizeof(chunk_t) <= chunk_bytes && chunk_bytes <= payload_pool_t::largest_pooled);

    struct bucket_t {
        chunk_t* head = nullptr;
        chunk_t* tail = nullptr;
        std::size_t size = 0;
        bool unsorted = false;

        [[nodiscard]] const entry_t& back() const noexcept { return tail->entries[tail->end - 1]; }
    };

    /// Where an entry of a flagged bucket goes: sorting these instead of the entries moves no event.
    /// They are listed in push order and sorted stably, so equal times keep it.
    struct order_t {
        std::int64_t timestamp;
        entry_t* entry;
    };

    using bucket_map_t = std::map<std::int64_t, bucket_t>;
    using bucket_node_t = typename bucket_map_t::node_type;
    /// Emptied bucket nodes kept for reuse; a flush that empties more lets the rest go.
    static constexpr std::size_t max_spare_buckets = 4096;

    /// All negative times share bucket -1, which sorts before bucket 0.
    static constexpr std::int64_t bucket_key(std::int64_t timestamp) noexcept
    {
        return timestamp < 0 ? -1 : timestamp / bucket_width;
    }

    template <class Payload>
    void store(entry_t& entry, Payload&& payload)
    {
        using payload_t = std::remove_cvref_t<Payload>;
        if constexpr (std::is_same_v<payload_t, Event>) {
            entry.kind = static_cast<std::uint16_t>(payload.index());
            entry.payload = std::visit([](auto& box) -> void* { return box.get(); }, payload);
            CORVANE_CHECK(entry.payload != nullptr);
            std::visit([](auto& box) { static_cast<void>(box.release()); }, payload);
            entry.storage = storage_t::boxed;
        } else {
            constexpr std::size_t kind = event_kind_index_v<Event, payload_t>;
            static_assert(kind < kind_count, "the payload is none of the queue's event kinds");
            entry.kind = static_cast<std::uint16_t>(kind);
            using codec_t = queued_payload_codec_t<payload_t>;
            if constexpr (codec_t::packed) {
                if (queued_count_ >= pack_from_queued) {
                    store_written<codec_t>(entry, payload, storage_t::packed);
                    return;
                }
            }
            if constexpr (detail::takes_flat<Consumer, payload_t>()) {
                store_written<typename Consumer::template flat_codec_t<payload_t>>(entry, payload, storage_t::flat);
                return;
            }
            static_assert(alignof(payload_t) <= payload_pool_t::granule);
            void* block = pool_.allocate(sizeof(payload_t));
            try {
                ::new (block) payload_t(std::forward<Payload>(payload));
            } catch (...) {
                pool_.deallocate(block, sizeof(payload_t));
                throw;
            }
            entry.payload = block;
            entry.storage = storage_t::pooled;
        }
    }

    /// Writes the payload by Codec into a pool block of the size Codec gives it.
    template <class Codec, class Payload>
    void store_written(entry_t& entry, const Payload& payload, storage_t storage)
    {
        const std::size_t size = Codec::size(payload);
        CORVANE_CHECK(size > 0 && size <= std::numeric_limits<std::uint32_t>::max());
        entry.payload = pool_.allocate(size);
        Codec::write(payload, static_cast<std::byte*>(entry.payload));
        entry.size = static_cast<std::uint32_t>(size);
        entry.storage = storage;
    }

    template <std::size_t I>
    void dispatch_kind(entry_t& entry)
    {
        using payload_t = payload_at_t<I>;
        const visit_t visit{entry.timestamp, this};
        if constexpr (detail::takes_flat<Consumer, payload_t>()) {
            if (entry.storage == storage_t::flat) {
                consumer_.template handle_flat<payload_t>(visit, static_cast<const std::byte*>(entry.payload), entry.size);
                return;
            }
        }
        if constexpr (queued_payload_codec_t<payload_t>::packed) {
            if (entry.storage == storage_t::packed) {
                if constexpr (requires(const std::byte* bytes, std::size_t size) {
                                  consumer_.template handle_packed<payload_t>(visit, bytes, size);
                              }) {
                    consumer_.template handle_packed<payload_t>(visit, static_cast<const std::byte*>(entry.payload),
                                                                entry.size);
                    return;
                }
                std::optional<payload_t>& scratch = std::get<I>(scratch_);
                if (!scratch) {
                    scratch.emplace();
                }
                queued_payload_codec_t<payload_t>::read(static_cast<const std::byte*>(entry.payload), *scratch);
                consumer_.handle(visit, *scratch);
                return;
            }
        }
        consumer_.handle(visit, *static_cast<payload_t*>(entry.payload));
    }

    template <std::size_t I>
    void release_kind(entry_t& entry) noexcept
    {
        using payload_t = payload_at_t<I>;
        auto* payload = static_cast<payload_t*>(entry.payload);
        switch (entry.storage) {
        case storage_t::boxed:
            delete payload;
            break;
        case storage_t::pooled:
            payload->~payload_t();
            pool_.deallocate(entry.payload, sizeof(payload_t));
            break;
        case storage_t::packed:
        case storage_t::flat:
            pool_.deallocate(entry.payload, entry.size);
            break;
        }
    }

    using dispatch_fn_t = void (vm_event_queue_t::*)(entry_t&);
    using release_fn_t = void (vm_event_queue_t::*)(entry_t&) noexcept;

    template <std::size_t... I>
    static constexpr std::array<dispatch_fn_t, kind_count> dispatch_table(std::index_sequence<I...>) noexcept
    {
        return {&vm_event_queue_t::dispatch_kind<I>...};
    }
    template <std::size_t... I>
    static constexpr std::array<release_fn_t, kind_count> release_table(std::index_sequence<I...>) noexcept
    {
        return {&vm_event_queue_t::release_kind<I>...};
    }
    static constexpr std::array<dispatch_fn_t, kind_count> dispatchers_ =
        dispatch_table(std::make_index_sequence<kind_count>{});
    static constexpr std::array<release_fn_t, kind_count> releasers_ =
        release_table(std::make_index_sequence<kind_count>{});

    void release(entry_t& entry) noexcept { (this->*releasers_[entry.kind])(entry); }

    template <class Visit>
    static void for_each_entry(bucket_t& bucket, Visit&& visit)
    {
        for (chunk_t* chunk = bucket.head; chunk != nullptr; chunk = chunk->next) {
            for (std::uint32_t i = chunk->begin; i < chunk->end; ++i) {
                visit(chunk->entries[i]);
            }
        }
    }

    /// Gives a bucket's chunks back, whatever they hold, and leaves it empty.
    void free_chunks(bucket_t& bucket) noexcept
    {
        for (chunk_t* chunk = bucket.head; chunk != nullptr;) {
            chunk_t* next = chunk->next;
            chunk_pool_.deallocate(chunk, sizeof(chunk_t));
            chunk = next;
        }
        bucket.head = bucket.tail = nullptr;
        bucket.size = 0;
    }

    /// Room for one more entry at the bucket's end, so the push that follows cannot fail once the
    /// payload is stored.
    void make_room(bucket_t& bucket)
    {
        if (bucket.tail != nullptr && bucket.tail->end < chunk_entries) {
            return;
        }
        auto* chunk = ::new (chunk_pool_.allocate(sizeof(chunk_t))) chunk_t;
        chunk->next = nullptr;
        chunk->begin = chunk->end = 0;
        if (bucket.tail == nullptr) {
            bucket.head = chunk;
        } else {
            bucket.tail->next = chunk;
        }
        bucket.tail = chunk;
    }

    /// Pushes nearly always land in the bucket of the previous push, so that one is looked at first.
    /// A new bucket reuses the node of one emptied earlier when there is one, so a steady stream
    /// allocates none.
    bucket_t& bucket_for(std::int64_t key)
    {
        if (last_used_ != buckets_.end() && last_used_->first == key) {
            return last_used_->second;
        }
        last_used_ = buckets_.lower_bound(key);
        if (last_used_ == buckets_.end() || last_used_->first != key) {
            if (spare_buckets_.empty()) {
                last_used_ = buckets_.emplace_hint(last_used_, key, bucket_t{});
            } else {
                bucket_node_t node = std::move(spare_buckets_.back());
                spare_buckets_.pop_back();
                node.key() = key;
                last_used_ = buckets_.insert(last_used_, std::move(node));
            }
        }
        return last_used_->second;
    }

    /// Takes an emptied bucket out of the map, keeping its node for reuse.
    void retire(typename bucket_map_t::iterator it)
    {
        if (it == last_used_) {
            last_used_ = buckets_.end();
        }
        bucket_node_t node = buckets_.extract(it);
        if (spare_buckets_.size() < max_spare_buckets) {
            node.mapped() = bucket_t{};
            spare_buckets_.push_back(std::move(node));
        }
    }

    /// Cleared however the hand-on ends: a handler's exception must not leave every later push refused.
    struct dispatching_scope_t {
        bool& flag;
        explicit dispatching_scope_t(bool& f) : flag(f) { flag = true; }
        ~dispatching_scope_t() { flag = false; }
        dispatching_scope_t(const dispatching_scope_t&) = delete;
        dispatching_scope_t& operator=(const dispatching_scope_t&) = delete;
    };

    void dispatch(entry_t& entry)
    {
        (this->*dispatchers_[entry.kind])(entry);
        highest_flushed_ = std::max(highest_flushed_, entry.timestamp);
    }

    /// Hands on the entries up to the limit in (time, push order) and keeps the rest sorted.
    /// Returns whether the whole bucket was handed on.
    bool flush_sorted(bucket_t& bucket, const std::int64_t* limit)
    {
        while (chunk_t* chunk = bucket.head) {
            for (; chunk->begin < chunk->end; ++chunk->begin) {
                entry_t& entry = chunk->entries[chunk->begin];
                if (limit != nullptr && entry.timestamp > *limit) {
                    return false;
                }
                dispatch(entry);
                release(entry);
                --bucket.size;
            }
            bucket.head = chunk->next;
            if (bucket.head == nullptr) {
                bucket.tail = nullptr;
            }
            chunk_pool_.deallocate(chunk, sizeof(chunk_t));
        }
        return true;
    }

    /// As flush_sorted for a flagged bucket: the order is sorted, not the entries, and only what
    /// stays queued is moved, into its sorted place.
    bool flush_unsorted(bucket_t& bucket, const std::int64_t* limit)
    {
        order_.clear();
        order_.reserve(bucket.size);
        for_each_entry(bucket, [this](entry_t& entry) { order_.push_back(order_t{entry.timestamp, &entry}); });
        sort_order();
        bucket.unsorted = false;
        auto next = order_.begin();
        for (; next != order_.end(); ++next) {
            if (limit != nullptr && next->timestamp > *limit) {
                break;
            }
            dispatch(*next->entry);
        }
        if (next == order_.end()) {
            for_each_entry(bucket, [this](entry_t& entry) { release(entry); });
            free_chunks(bucket);
            return true;
        }
        rest_.clear();
        rest_.reserve(static_cast<std::size_t>(order_.end() - next));
        for (auto handed = order_.begin(); handed != next; ++handed) {
            release(*handed->entry);
        }
        for (; next != order_.end(); ++next) {
            rest_.push_back(*next->entry);
        }
        keep_only(bucket, rest_);
        rest_.clear();
        return false;
    }

    /// Sorts order_ by time, equal times in push order. A flagged bucket is nearly always a few
    /// ascending runs, one per producer that pushed into it in turn (each CPU's records, each
    /// frame's samples), so its runs are found and merged pairwise, stably: a pass per halving of
    /// the number of runs instead of a full sort. Input without runs costs what a merge sort does.
    void sort_order()
    {
        const std::size_t count = order_.size();
        // Where each run starts, then the end.
        runs_.clear();
        runs_.push_back(0);
        for (std::size_t i = 1; i < count; ++i) {
            if (order_[i].timestamp < order_[i - 1].timestamp) {
                runs_.push_back(i);
            }
        }
        runs_.push_back(count);
        if (runs_.size() <= 2) {
            return;
        }
        merged_.resize(count);
        const auto earlier = [](const order_t& left, const order_t& right) { return left.timestamp < right.timestamp; };
        const auto at = [](std::vector<order_t>& order, std::size_t i) {
            return order.begin() + static_cast<std::ptrdiff_t>(i);
        };
        while (runs_.size() > 2) {
            std::size_t kept = 0;
            for (std::size_t r = 0; r + 1 < runs_.size(); r += 2) {
                const std::size_t first = runs_[r];
                const std::size_t middle = runs_[r + 1];
                // An odd run out is copied as it is.
                const std::size_t last = r + 2 < runs_.size() ? runs_[r + 2] : middle;
                // std::merge takes the left run's element first among equals: push order holds.
                std::merge(at(order_, first), at(order_, middle), at(order_, middle), at(order_, last),
                           at(merged_, first), earlier);
                runs_[kept++] = first;
            }
            runs_[kept++] = count;
            runs_.resize(kept);
            order_.swap(merged_);
        }
    }

    /// Refills a bucket's chunks from their start with entries (no more than it holds) and gives
    /// back the chunks left over, so nothing is allocated.
    void keep_only(bucket_t& bucket, const std::vector<entry_t>& entries) noexcept
    {
        chunk_t* chunk = bucket.head;
        std::size_t at = 0;
        while (at < entries.size()) {
            const std::size_t count = std::min(chunk_entries, entries.size() - at);
            std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(at), count, chunk->entries);
            chunk->begin = 0;
            chunk->end = static_cast<std::uint32_t>(count);
            at += count;
            if (at < entries.size()) {
                chunk = chunk->next;
            }
        }
        bucket_t rest;
        rest.head = chunk->next;
        free_chunks(rest);
        chunk->next = nullptr;
        bucket.tail = chunk;
        bucket.size = entries.size();
    }

    /// Buckets past last_key are left as they are, flagged or not, whatever the limit.
    void flush(const std::int64_t* limit, std::int64_t last_key = std::numeric_limits<std::int64_t>::max())
    {
        if (dispatching_) {
            CORVANE_FAIL("Queue flushed while it hands events on");
        }
        const dispatching_scope_t scope(dispatching_);
        std::uint64_t remaining = 0;
        bool rest_unsorted = false;
        bool stopped = false;
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            bucket_t& bucket = it->second;
            stopped = stopped || it->first > last_key;
            if (stopped) {
                rest_unsorted = rest_unsorted || bucket.unsorted;
                remaining += bucket.size;
                ++it;
                continue;
            }
            const bool all = bucket.unsorted ? flush_unsorted(bucket, limit) : flush_sorted(bucket, limit);
            if (all) {
                retire(it++);
            } else {
                stopped = true;
                remaining += bucket.size;
                ++it;
            }
        }
        queued_count_ = remaining;
        any_unsorted_ = rest_unsorted;
    }

    Consumer& consumer_;
    /// Declared before the buckets: the destructor gives their payloads back before it goes.
    payload_pool_t pool_;
    payload_pool_t chunk_pool_;
    bucket_map_t buckets_;
    typename bucket_map_t::iterator last_used_ = buckets_.end();
    std::vector<bucket_node_t> spare_buckets_;
    std::vector<order_t> order_;
    /// Room for sort_order's merges, kept like order_.
    std::vector<order_t> merged_;
    std::vector<std::size_t> runs_;
    std::vector<entry_t> rest_;
    std::int64_t highest_flushed_ = -1;
    std::int64_t last_flush_limit_ = -1;
    std::uint64_t sequence_ = 0;
    std::uint64_t queued_count_ = 0;
    bool any_unsorted_ = false;
    bool dispatching_ = false;
    decltype(detail::queued_scratch_of<Event>(std::make_index_sequence<kind_count>{})) scratch_;
};

}
