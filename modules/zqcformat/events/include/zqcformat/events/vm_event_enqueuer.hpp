#pragma once

#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/warning.hpp"

#include <cstdint>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// Where the producers of one machine's pass-two events reach the queue, the machine's timestamp
/// mapper and the capture warnings table, so that no producer sees the consumer behind the queue.
template <class Queue, class Mapper>
class vm_event_enqueuer_t {
public:
    vm_event_enqueuer_t(const Mapper& mapper, Queue& queue, db::capture_warnings_t& warnings)
        : mapper_(mapper), queue_(queue), warnings_(warnings)
    {
    }

    [[nodiscard]] const Mapper& mapper() const noexcept { return mapper_; }
    [[nodiscard]] Queue& queue() const noexcept { return queue_; }
    [[nodiscard]] db::capture_warnings_t& warnings() const noexcept { return warnings_; }

    /// Queues one event at its mapped time.
    template <class Payload>
    void push(state::delta_timestamp_t time, Payload&& payload)
    {
        queue_.push(static_cast<std::int64_t>(time), std::forward<Payload>(payload));
    }

    /// Adds a warning now, ahead of the queued events of the same time.
    void add_warning(analysis::warning_t warning)
    {
        // A queue whose consumer runs elsewhere keeps the warning in order with what it handed on.
        if constexpr (requires { queue_.add_warning(warnings_, std::move(warning)); }) {
            queue_.add_warning(warnings_, std::move(warning));
        } else {
            warnings_.add(std::move(warning));
        }
    }

private:
    const Mapper& mapper_;
    Queue& queue_;
    db::capture_warnings_t& warnings_;
};

}
