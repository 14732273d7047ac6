#pragma once

#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/events/vm_event_enqueuer.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_two/event_variant.hpp"
#include "zqcformat/pass_two/timed_counter_event.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::zqcformat::pass_two {

/// The index of Payload's alternative in event_variant_t.
template <class Payload>
inline constexpr std::size_t event_kind_of = event_kind_index_v<event_variant_t, Payload>;

template <std::size_t I>
using event_payload_t = typename std::variant_alternative_t<I, event_variant_t>::element_type;

/// The event queue of the machine as the replay and the producers see it, whatever consumer sits
/// behind it: producers push events in any order above the highest time handed on, and the
/// replay decides when to flush.
class pass_two_event_queue_t {
public:
    virtual ~pass_two_event_queue_t() = default;

    /// Queues one event at its mapped time. A payload travels as itself, so the queue behind
    /// decides how to keep it; an lvalue payload is copied first.
    template <class Payload>
    void push(std::int64_t timestamp, Payload&& payload)
    {
        using payload_t = std::remove_cvref_t<Payload>;
        if constexpr (std::is_same_v<payload_t, event_variant_t>) {
            push_event(timestamp, std::forward<Payload>(payload));
        } else if constexpr (event_kind_of<payload_t> >= std::variant_size_v<event_variant_t>) {
            static_assert(event_kind_of<payload_t> < std::variant_size_v<event_variant_t>,
                          "the payload is none of the event kinds");
        } else if constexpr (std::is_lvalue_reference_v<Payload>) {
            payload_t copy(payload);
            push_payload(timestamp, event_kind_of<payload_t>, &copy);
        } else {
            push_payload(timestamp, event_kind_of<payload_t>, &payload);
        }
    }

    virtual void push_event(std::int64_t timestamp, event_variant_t event) = 0;
    /// Queues the payload of kind `kind` that payload points at, moving from it. By default it is
    /// boxed into its event kind and handed to push_event.
    virtual void push_payload(std::int64_t timestamp, std::size_t kind, void* payload);
    /// Hands the counter values to the consumer now, in order, without queueing them, when
    /// nothing is queued and the first time is not below the highest one handed on; false, with
    /// nothing done, otherwise (the caller pushes them). The caller sees to it that the times do
    /// not fall and that a flush up to the last of them follows before any other push, so that
    /// the consumer sees what queueing them would have shown it. A queue that cannot do so says
    /// false.
    virtual bool hand_on_counters(counter_run_t events)
    {
        static_cast<void>(events);
        return false;
    }
    /// hand_on_counters of values whose stretches are not known.
    bool hand_on_counters(std::span<timed_counter_event_t> events) { return hand_on_counters(counter_run_t{events, {}}); }
    /// Adds a producer's warning to the capture's warnings after every event handed on so far
    /// (a consumer on a thread of its own gets it in that order there).
    virtual void add_warning(db::capture_warnings_t& warnings, corvane::analysis::warning_t warning)
    {
        warnings.add(std::move(warning));
    }
    /// Hands on, in order, every queued event whose time is at most limit.
    virtual void flush_until(std::int64_t limit) = 0;
    /// Hands on every queued event, in order.
    virtual void flush_all() = 0;
    /// Hands on, in order, every queued event below the time span that holds timestamp, a span
    /// the queue sorts at once. A queue without such spans keeps its events.
    virtual void flush_before_bucket_of(std::int64_t timestamp) { static_cast<void>(timestamp); }

    [[nodiscard]] virtual std::uint64_t queued_count() const noexcept = 0;
    /// Some bucket received an event below its last one since it was last sorted.
    [[nodiscard]] virtual bool any_unsorted() const noexcept = 0;
    [[nodiscard]] virtual std::int64_t last_flush_limit() const noexcept = 0;
    virtual void set_last_flush_limit(std::int64_t limit) noexcept = 0;
};

/// The queue of one consumer behind the replay's interface.
template <class Queue>
class pass_two_event_queue_adapter_t final : public pass_two_event_queue_t {
public:
    explicit pass_two_event_queue_adapter_t(Queue& queue) noexcept : queue_(queue) {}

    void push_event(std::int64_t timestamp, event_variant_t event) override { queue_.push(timestamp, std::move(event)); }
    void push_payload(std::int64_t timestamp, std::size_t kind, void* payload) override
    {
        (this->*pushers_[kind])(timestamp, payload);
    }
    using pass_two_event_queue_t::hand_on_counters;
    bool hand_on_counters(counter_run_t events) override
    {
        if constexpr (requires(std::int64_t t) {
                          queue_.may_hand_on_now(t);
                          queue_.hand_on_run_now(events);
                      }) {
            if (events.empty() || !queue_.may_hand_on_now(events.front().timestamp)) {
                return false;
            }
            queue_.hand_on_run_now(events);
            return true;
        } else {
            static_cast<void>(events);
            return false;
        }
    }
    void add_warning(db::capture_warnings_t& warnings, corvane::analysis::warning_t warning) override
    {
        if constexpr (requires(corvane::analysis::warning_t w) { queue_.consumer().add_warning(std::move(w)); }) {
            queue_.consumer().add_warning(std::move(warning));
        } else {
            warnings.add(std::move(warning));
        }
    }
    void flush_until(std::int64_t limit) override { queue_.flush_until(limit); }
    void flush_all() override { queue_.flush_all(); }
    void flush_before_bucket_of(std::int64_t timestamp) override { queue_.flush_before_bucket_of(timestamp); }
    [[nodiscard]] std::uint64_t queued_count() const noexcept override { return queue_.queued_count(); }
    [[nodiscard]] bool any_unsorted() const noexcept override { return queue_.any_unsorted(); }
    [[nodiscard]] std::int64_t last_flush_limit() const noexcept override { return queue_.last_flush_limit(); }
    void set_last_flush_limit(std::int64_t limit) noexcept override { queue_.set_last_flush_limit(limit); }

    [[nodiscard]] Queue& queue() const noexcept { return queue_; }

private:
    using push_fn_t = void (pass_two_event_queue_adapter_t::*)(std::int64_t, void*);

    template <std::size_t I>
    void push_kind(std::int64_t timestamp, void* payload)
    {
        queue_.push(timestamp, std::move(*static_cast<event_payload_t<I>*>(payload)));
    }

    template <std::size_t... I>
    static constexpr std::array<push_fn_t, sizeof...(I)> push_table(std::index_sequence<I...>) noexcept
    {
        return {&pass_two_event_queue_adapter_t::push_kind<I>...};
    }
    static constexpr auto pushers_ = push_table(std::make_index_sequence<std::variant_size_v<event_variant_t>>{});

    Queue& queue_;
};

/// Where the producers of pass two push their events: the machine's mapper, queue and warnings.
using pass_two_enqueuer_t = vm_event_enqueuer_t<pass_two_event_queue_t, state::timestamp_mapper_t>;

}
