#pragma once

#include "zqcformat/events/vm_event_enqueuer.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_two/event_variant.hpp"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// The event queue of the machine as the replay and the producers see it, whatever consumer sits
/// behind it: producers push events in any order above the highest time handed on, and the
/// replay decides when to flush.
class pass_two_event_queue_t {
public:
    virtual ~pass_two_event_queue_t() = default;

    /// Queues one event at its mapped time; a payload is boxed into its event kind.
    template <class Payload>
    void push(std::int64_t timestamp, Payload&& payload)
    {
        using payload_t = std::remove_cvref_t<Payload>;
        if constexpr (std::is_same_v<payload_t, event_variant_t>) {
            push_event(timestamp, std::forward<Payload>(payload));
        } else {
            push_event(timestamp, event_variant_t(std::in_place_type<std::unique_ptr<payload_t>>,
                                                  std::make_unique<payload_t>(std::forward<Payload>(payload))));
        }
    }

    virtual void push_event(std::int64_t timestamp, event_variant_t event) = 0;
    /// Hands on, in order, every queued event whose time is at most limit.
    virtual void flush_until(std::int64_t limit) = 0;
    /// Hands on every queued event, in order.
    virtual void flush_all() = 0;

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
    void flush_until(std::int64_t limit) override { queue_.flush_until(limit); }
    void flush_all() override { queue_.flush_all(); }
    [[nodiscard]] std::uint64_t queued_count() const noexcept override { return queue_.queued_count(); }
    [[nodiscard]] bool any_unsorted() const noexcept override { return queue_.any_unsorted(); }
    [[nodiscard]] std::int64_t last_flush_limit() const noexcept override { return queue_.last_flush_limit(); }
    void set_last_flush_limit(std::int64_t limit) noexcept override { queue_.set_last_flush_limit(limit); }

    [[nodiscard]] Queue& queue() const noexcept { return queue_; }

private:
    Queue& queue_;
};

/// Where the producers of pass two push their events: the machine's mapper, queue and warnings.
using pass_two_enqueuer_t = vm_event_enqueuer_t<pass_two_event_queue_t, state::timestamp_mapper_t>;

}
