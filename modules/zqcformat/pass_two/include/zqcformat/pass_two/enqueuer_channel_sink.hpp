#pragma once

#include "analysis/db/write/timeline_record.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace corvane::zqcformat::pass_two {

/// The pass-two sink of the external channel handlers over one machine's enqueuer: events go into
/// its queue, warnings into the capture's table, and timeline definitions straight into the
/// timeline stream of their (view uid, task key) pair through the writer given.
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
        write_definition_(view_uid, task_key, analysis::db::write::timeline_view_definition_record_t{view_uid, task_key, name});
    }

    void write_track_definition(std::uint32_t view_uid, std::uint64_t task_key, std::uint32_t parent_track_uid,
                                std::uint32_t track_uid, const std::string& name) override
    {
        write_definition_(view_uid, task_key,
                          analysis::db::write::timeline_track_definition_record_t{track_uid, parent_track_uid, name});
    }

private:
    pass_two_enqueuer_t& enqueuer_;
    definition_writer_t write_definition_;
};

}
