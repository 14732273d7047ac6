#pragma once

#include "analysis/db/write/timeline_record.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// The pass-two sink of the external channel handlers over one machine's enqueuer: events go into
/// its queue, warnings into the capture's table, and timeline definitions straight into the
/// timeline stream of their (view uid, task key) pair through the writer given, once the replay
/// has handed on its last event (`write_definitions`). Held until then, they create their streams
/// after every stream that events create, whose order the queue's time order fixes: so the
/// database does not depend on where the replay happened to flush the queue, that is on how the
/// channels were cut into frames.
class enqueuer_channel_sink_t final : public external::pass_two_sink_t {
public:
    /// Writes one definition record at time -1 with the next sequence number of the pair's stream.
    using definition_writer_t =
        std::function<void(std::uint32_t view_uid, std::uint64_t task_key, const analysis::db::write::timeline_record_t&)>;

    enqueuer_channel_sink_t(pass_two_enqueuer_t& enqueuer, definition_writer_t write_definition)
        : enqueuer_(enqueuer), write_definition_(std::move(write_definition))
    {
    }

    [[nodiscard]] state::delta_timestamp_t map(const state::timestamp_tuple_t& time) const override
    {
        return enqueuer_.mapper().map(time);
    }

    void push_event(state::delta_timestamp_t time, external::channel_event_t event) override
    {
        enqueuer_.queue().push_event(static_cast<std::int64_t>(time), std::move(event));
    }

    void add_warning(analysis::warning_t warning) override { enqueuer_.add_warning(std::move(warning)); }

    void write_view_definition(std::uint32_t view_uid, std::uint64_t task_key, const std::string& name) override
    {
        held_.push_back({view_uid, task_key, std::nullopt, 0, name});
    }

    void write_track_definition(std::uint32_t view_uid, std::uint64_t task_key, std::uint32_t parent_track_uid,
                                std::uint32_t track_uid, const std::string& name) override
    {
        held_.push_back({view_uid, task_key, parent_track_uid, track_uid, name});
    }

    /// Writes the held definitions in the order they came, and forgets them.
    void write_definitions()
    {
        for (const held_definition_t& d : held_) {
            if (d.parent_track_uid) {
                write_definition_(d.view_uid, d.task_key,
                                  analysis::db::write::timeline_track_definition_record_t{d.track_uid, *d.parent_track_uid,
                                                                                          d.name});
            } else {
                write_definition_(d.view_uid, d.task_key,
                                  analysis::db::write::timeline_view_definition_record_t{d.view_uid, d.task_key, d.name});
            }
        }
        held_.clear();
    }

private:
    /// A view definition has no parent track.
    struct held_definition_t {
        std::uint32_t view_uid = 0;
        std::uint64_t task_key = 0;
        std::optional<std::uint32_t> parent_track_uid;
        std::uint32_t track_uid = 0;
        std::string name;
    };

    pass_two_enqueuer_t& enqueuer_;
    definition_writer_t write_definition_;
    std::vector<held_definition_t> held_;
};

}
