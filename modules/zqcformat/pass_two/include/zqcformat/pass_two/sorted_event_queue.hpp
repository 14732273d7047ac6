#pragma once

#include "zqcformat/pass_two/event_variant.hpp"

#include "zqcformat/events/vm_event_queue.hpp"

#include <cstdint>

namespace corvane::zqcformat::pass_two {

/// The replay flushes early, whatever the order, once more events than this wait.
inline constexpr std::uint64_t max_queued_events = 1'000'000;

/// 1 ms buckets keep each sort small.
inline constexpr std::int64_t event_bucket_width = 1'000'000;

/// Below this many queued events a backtrace moves into the queue as it is instead of being
/// packed: a replay that hands on as it goes keeps far fewer queued, and then packing is all cost.
inline constexpr std::uint64_t pack_from_queued_events = 4096;

/// The event queue of one machine in pass two, over the consumer it hands the events to.
template <class Consumer>
using sorted_event_queue_t =
    vm_event_queue_t<event_variant_t, Consumer, max_queued_events, event_bucket_width, pack_from_queued_events>;

}
