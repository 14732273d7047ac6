#pragma once

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/counters/idle_event_stream_consumer.hpp"
#include "analysis/db/write/counters/scheduler_trace_event_stream_consumer.hpp"
#include "analysis/db/write/counters/thread_exit_event_stream_consumer.hpp"
#include "analysis/db/write/timeline_record.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "zqcformat/capture/detail/counter_entries.hpp"
#include "zqcformat/events/capture_warnings.hpp"
#include "zqcformat/events/counter_key.hpp"
#include "zqcformat/pass_two/timed_counter_event.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::zqcformat::pass_two {
class linux_task_state_tracker_t;
}

namespace corvane::analysis::db::write {
class db_backtrace_event_streams_t;
class db_counter_event_streams_t;
struct spe_record_body_t;
}

namespace corvane::zqcformat::db {

/// The database sink of pass two for the host machine: owns the capture database's fixed streams
/// and the capture warnings, and keeps the latest event time. The sorted event consumer resolves
/// each event's task and then calls the writers below; every writer of a record raises the latest
/// event time to the record's time first. Used on the generation task's thread only.
class db_writer_event_consumer_t {
public:
    /// The capture's counter descriptions by capture counter key.
    using counter_mapper_t = capture::detail::counter_entries_t;
    using context_switch_consumer_t = analysis::db::write::scheduler_trace_event_stream_consumer_t;
    using idle_consumer_t = analysis::db::write::idle_event_stream_consumer_t;
    using thread_exit_consumer_t = analysis::db::write::thread_exit_event_stream_consumer_t;

    /// Creates the fixed directories and streams in the order that gives them the ids 2 to 13:
    /// annotations, backtrace samples, timeline with its machine directory, idle, scheduler, SPE.
    /// The counter streams' scheduler monitors are the first context-switch and idle consumers.
    /// `per_thread_perf_keys` are the capture counter keys that perf counts per thread;
    /// `switch_tracking` is set when the machine is in application mode.
    db_writer_event_consumer_t(analysis::db::write::capture_db_root_t& root,
                               const counter_mapper_t& counters,
                               pass_two::linux_task_state_tracker_t* tracker,
                               bool off_cpu_profiling,
                               std::unordered_set<std::uint32_t> per_thread_perf_keys = {},
                               bool switch_tracking = false);
    ~db_writer_event_consumer_t();

    db_writer_event_consumer_t(const db_writer_event_consumer_t&) = delete;
    db_writer_event_consumer_t& operator=(const db_writer_event_consumer_t&) = delete;

    std::int64_t latest_event_time() const noexcept { return latest_time; }
    void raise_latest_event_time(std::int64_t t) noexcept
    {
        if (t > latest_time) {
            latest_time = t;
        }
    }

    capture_warnings_t& warnings() noexcept { return capture_warnings; }
    const capture_warnings_t& warnings() const noexcept { return capture_warnings; }

    pass_two::linux_task_state_tracker_t* tracker() const noexcept { return task_tracker; }
    const counter_mapper_t& counters() const noexcept { return counter_mapper; }

    /// Set by the capture's off-CPU profiling: backtrace samples are held until the thread's
    /// next context switch or exit.
    bool holds_backtraces() const noexcept;

    /// The backtrace sample stream (key 5).
    analysis::db::write::db_backtrace_event_streams_t& backtrace_streams();

    /// Annotation records of bookmarks, texts, channel and group names and visuals.
    void write_annotation(std::int64_t t, const analysis::db::write::annotation_record_t& record);

    /// Asynchronous slices of the thread u: each open cookie of a (group, thread) track has a
    /// channel of its own. An end for a cookie not open in the track writes nothing.
    void begin_async_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie, std::uint32_t colour,
                                std::string_view group_name, std::string_view text);
    void end_async_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie, std::string_view group_name);

    /// Nested slices of the thread u: each level of a (group, thread) stack has a channel of its
    /// own. A pop with no level open writes nothing.
    void push_nested_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t colour, std::string_view group_name,
                                std::string_view text);
    void pop_nested_annotation(std::int64_t t, unique_thread_id_t u, std::string_view group_name);

    /// At the end of the replay, at the latest event time: every asynchronous slice still open
    /// and the innermost open level of every nested stack end with an empty text.
    void close_open_annotations();

    /// The end-of-stream steps of the replay, all at the latest event time: open annotations
    /// are closed, then the held backtrace samples are written (when samples are held), then
    /// every counter consumer writes the value it still holds.
    void end_of_stream();

    /// A timeline view or track definition into the stream pair of (view uid, process utid),
    /// indexed at -1; the latest event time stays.
    void write_timeline_definition(std::uint32_t view_uid, std::uint64_t process_utid,
                                   const analysis::db::write::timeline_record_t& record);
    /// A timeline job record at t (a job's start) into the pair's job stream; a job raises the
    /// latest event time to its end.
    void write_timeline_job_record(std::int64_t t, std::uint32_t view_uid, std::uint64_t process_utid,
                                   const analysis::db::write::timeline_record_t& record);

    /// Tells the idle consumers, in list order.
    void notify_idle(std::int64_t t, std::uint32_t core, bool state);
    void write_idle_record(std::int64_t t, std::uint32_t core, bool state);

    /// Tells the context-switch consumers, in list order.
    void notify_context_switch(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t flags);
    void write_context_switch_record(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid, std::uint32_t flags);

    /// The exit of a thread that wrote records: its held backtrace sample is written (when samples
    /// are held), the context-switch consumers hear of it, then the thread-exit consumers, then the
    /// exit record is written.
    void write_thread_exit(std::int64_t t, unique_thread_id_t utid);

    /// An SPE record of the thread, its pc resolved (key 13).
    void write_spe_record(std::int64_t t, std::uint32_t cpu, unique_thread_id_t utid,
                          const analysis::db::write::spe_record_body_t& body);

    /// Activity and counter values, after the caller resolved the task (utid all ones without
    /// one). A key that no stream or consumer takes is dropped without changing the latest event
    /// time.
    void write_activity_stop(std::int64_t t,
                             const pass_two::counter_key_t& key,
                             std::optional<std::uint32_t> core,
                             std::uint32_t slot,
                             unique_thread_id_t utid);
    void write_activity_switch(std::int64_t t,
                               const pass_two::counter_key_t& key,
                               std::optional<std::uint32_t> core,
                               std::uint32_t slot,
                               unique_thread_id_t utid,
                               std::int32_t activity);
    void write_counter_value(std::int64_t t,
                             const pass_two::counter_key_t& key,
                             std::optional<std::uint32_t> core,
                             std::optional<unique_thread_id_t> utid,
                             std::uint64_t value);
    /// write_counter_value of each value in turn up to the first with a task, which is left to
    /// the caller: a counter block's readings handed on at once. Returns how many it wrote.
    std::size_t write_counter_values(std::span<const pass_two::timed_counter_event_t> values);
    /// write_counter_value of each reading of a stretch without a task, in turn.
    void write_counter_values(const pass_two::counter_stretch_t& stretch);

    /// The consumers of the capture's counters that exist before any value arrives.
    void create_up_front_counter_consumers();

    /// Every counter consumer writes the values it still holds, at the end of the replay.
    void flush_pending_counters();

    /// The counter consumers and activity streams by key, for the counter metadata.
    analysis::db::write::db_counter_event_streams_t& counter_streams();

    /// Listeners; the sink does not own them.
    void add_context_switch_consumer(context_switch_consumer_t& consumer) { context_switch_consumers.push_back(&consumer); }
    void add_idle_consumer(idle_consumer_t& consumer) { idle_consumers.push_back(&consumer); }
    void add_thread_exit_consumer(thread_exit_consumer_t& consumer) { thread_exit_consumers.push_back(&consumer); }

    /// Every stream writes its last index block and lets go of the database files, so that the
    /// write root can be closed; warnings and the latest event time stay readable. Writing a
    /// record afterwards is an assertion failure.
    void release_streams() noexcept;

private:
    struct stream_sets_t;

    stream_sets_t& streams();

    const counter_mapper_t& counter_mapper;
    pass_two::linux_task_state_tracker_t* task_tracker;
    bool hold_backtraces;
    std::unique_ptr<stream_sets_t> stream_sets;
    std::vector<context_switch_consumer_t*> context_switch_consumers;
    std::vector<idle_consumer_t*> idle_consumers;
    std::vector<thread_exit_consumer_t*> thread_exit_consumers;
    capture_warnings_t capture_warnings;
    std::int64_t latest_time = -1;
};

}
