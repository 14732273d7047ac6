#pragma once

#include "data-source/perf/perf_register_values.hpp"
#include "zqcformat/events/delta_timestamp.hpp"
#include "zqcformat/events/event_variant.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/pass_one/timestamp_tuple.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external {

/// A pass-two event as the machine's queue takes it.
using channel_event_t = pass_two::basic_event_variant_t<ds::perf::perf_register_values_t>;

/// Where a channel handler's pass-two results go: events into the machine's time-ordered queue at
/// their capture times, warnings into the capture's warnings table at once, and timeline view and
/// track definitions straight into the timeline stream of their (view, task) pair.
class pass_two_sink_t {
public:
    virtual ~pass_two_sink_t() = default;

    /// Capture time of a raw time: nanoseconds since the capture start, -1 before it or for an
    /// unset clock.
    [[nodiscard]] virtual state::delta_timestamp_t map(const state::timestamp_tuple_t& time) const = 0;

    /// Queues one event at its capture time.
    virtual void push_event(state::delta_timestamp_t time, channel_event_t event) = 0;

    /// Adds a warning to the capture's table unless an equal one is there.
    virtual void add_warning(analysis::warning_t warning) = 0;

    /// Writes a view definition {view uid, task key, name} at time -1 into the timeline stream of
    /// (view uid, task key); the task key is the unique thread id, -1 for none.
    virtual void write_view_definition(std::uint32_t view_uid, std::uint64_t task_key, const std::string& name) = 0;

    /// Writes a track definition {parent track uid (0xFFFFFFFF for the top), track uid, name} at
    /// time -1 into the timeline stream of (view uid, task key).
    virtual void write_track_definition(std::uint32_t view_uid, std::uint64_t task_key, std::uint32_t parent_track_uid,
                                        std::uint32_t track_uid, const std::string& name) = 0;

    /// Boxes a payload into its event kind and queues it.
    template <class Payload>
    void push(state::delta_timestamp_t time, Payload&& payload)
    {
        using payload_t = std::remove_cvref_t<Payload>;
        push_event(time, channel_event_t(std::in_place_type<std::unique_ptr<payload_t>>,
                                         std::make_unique<payload_t>(std::forward<Payload>(payload))));
    }
};

}
