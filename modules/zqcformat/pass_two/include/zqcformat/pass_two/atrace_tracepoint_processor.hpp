#pragma once

// Pass two, beside the kernel tracepoints: the text of an Android trace marker ("print" records
// of the kernel's trace buffer) becomes a nested slice, an asynchronous slice or a counter value
// in the machine's event queue. The annotation trackers behind the sink pair the begins with
// their ends.

#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/pass_two/atrace_counter_key_mapper.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <cstdint>
#include <string_view>

namespace corvane::zqcformat::pass_two {

/// The group of every nested (flame chart) slice of a marker.
inline constexpr std::string_view atrace_flamechart_group = "Android Flamechart";
/// The group of every asynchronous slice of a marker.
inline constexpr std::string_view atrace_async_group = "Android Async";

/// The colour of a slice: equal names always get the same one of four colours.
std::uint32_t atrace_name_colour(std::string_view name) noexcept;

/// Parses trace markers into pass-two events. A marker is its type letter and '|'-separated
/// fields:
///   B|pid|name          begins a nested slice (the name may hold '|')
///   E, E|...            ends the thread's innermost nested slice
///   S|pid|name|cookie   begins an asynchronous slice (the name ends at the last '|')
///   F|pid|name|cookie   ends one (the name is not used)
///   C|pid|name|value    a counter value
/// The pid is only checked: the events carry the task the caller gives. Malformed markers are
/// dropped without a word, as the trace buffer carries text of every kind.
class atrace_tracepoint_processor_t {
public:
    atrace_tracepoint_processor_t(pass_two_enqueuer_t& enqueuer, atrace_counter_key_mapper_t& counters) noexcept
        : enqueuer_(enqueuer), counters_(counters)
    {
    }

    /// Pushes at most one event at time t for the marker, whose trailing line feeds the caller
    /// has removed.
    void process(state::delta_timestamp_t t, std::uint32_t pid, bool pid_valid, std::uint32_t tid,
                 std::string_view marker);

private:
    pass_two_enqueuer_t& enqueuer_;
    atrace_counter_key_mapper_t& counters_;
};

}
