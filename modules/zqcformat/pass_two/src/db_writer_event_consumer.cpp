/*
 * Sends decoded events to the database streams that store them: annotations, backtraces, timeline,
 * counters, idle, scheduler and SPE records. The streams live together in one set, reached through
 * streams() and gone after release_streams. Timed writes raise a shared latest event time, which
 * end_of_stream uses to finish what is still open, held or pending. Idle states, context switches
 * and thread exits also go to registered consumers, among them two monitors inside the counter
 * streams. Runs of counter readings have their own path, which updates the time once and picks a
 * value encoder by processor.
 */
#include "zqcformat/pass_two/db_writer_event_consumer.hpp"

#include "analysis/db/write/db_annotation_event_streams.hpp"
#include "analysis/db/write/db_backtrace_event_streams.hpp"
#include "analysis/db/write/db_cam_event_streams.hpp"
#include "analysis/db/write/counters/cpu_attributable_delta_counter_event_stream_consumer.hpp"
#include "analysis/db/write/db_counter_event_streams.hpp"
#include "analysis/db/write/db_idle_event_streams.hpp"
#include "analysis/db/write/db_scheduler_event_streams.hpp"
#include "analysis/db/write/db_spe_event_streams.hpp"
#include "zqcformat/pass_two/annotation_name_interner.hpp"
#include "zqcformat/pass_two/async_annotation_tracker.hpp"
#include "zqcformat/pass_two/push_pop_annotation_tracker.hpp"

#include "core/assertion_failure.hpp"
#include "core/processor_features.hpp"

#include <algorithm>
#include <limits>
#include <variant>
#include <utility>

namespace corvane::zqcformat::db {
namespace {

using analysis::db::db_root_type_key_t;
using analysis::db::write::capture_db_root_t;
using analysis::db::write::capture_db_stream_t;
using analysis::db::write::create_machine_stream;

}

/// In member order, so that the ids of the fixed entries never change: 2 directory 4, 3 its
/// stream, 4 directory 5, 5 its stream, 6 directory 6, 7 its machine directory, 8 to 13 the
/// directories and streams of 11, 12 and 13.
struct db_writer_event_consumer_t::stream_sets_t {
    // A new member that creates entries in root on construction belongs after spe_samples; placed
    // earlier, it would shift the ids of those that follow.
    stream_sets_t(capture_db_root_t& root,
                  bool hold_backtraces,
                  const counter_mapper_t& counter_mapper,
                  std::unordered_set<std::uint32_t> per_thread_perf_keys,
                  bool switch_tracking)
        : annotations(root),
          backtrace_samples(root, hold_backtraces),
          timeline(root),
          counters(root, counter_mapper, std::move(per_thread_perf_keys), switch_tracking),
          idle(root),
          scheduler(root),
          spe_samples(root)
    {
    }

    analysis::db::write::db_annotation_event_streams_t annotations;
    analysis::db::write::db_backtrace_event_streams_t backtrace_samples;
    analysis::db::write::db_cam_event_streams_t timeline;
    // Creates its streams on first use, so the fixed ids above and below stay as they are.
    analysis::db::write::db_counter_event_streams_t counters;
    analysis::db::write::db_idle_event_streams_t idle;
    analysis::db::write::db_scheduler_event_streams_t scheduler;
    analysis::db::write::db_spe_event_streams_t spe_samples;
    // The annotation trackers write into the annotation stream above.
    pass_two::annotation_name_interner_t names;
    // Both trackers are built from names and annotations, so those two must stay declared above
    // them. Sharing one interner keeps the ids of the two trackers from colliding.
    pass_two::async_annotation_tracker_t<analysis::db::write::db_annotation_event_streams_t> async_annotations{
        names, annotations};
    pass_two::push_pop_annotation_tracker_t<analysis::db::write::db_annotation_event_streams_t> nested_annotations{
        names, annotations};
};

// off_cpu_profiling is kept as hold_backtraces and also given to the backtrace streams, so both
// sides agree on whether samples are held. The monitors registered below are owned by the stream
// set while the consumer lists hold plain pointers to them, which is why release_streams has to
// unregister them.
db_writer_event_consumer_t::db_writer_event_consumer_t(capture_db_root_t& root,
                                                       const counter_mapper_t& counters,
                                                       pass_two::linux_task_state_tracker_t* tracker,
                                                       bool off_cpu_profiling,
                                                       std::unordered_set<std::uint32_t> per_thread_perf_keys,
                                                       bool switch_tracking)
    : counter_mapper(counters),
      task_tracker(tracker),
      hold_backtraces(off_cpu_profiling),
      stream_sets(std::make_unique<stream_sets_t>(root, off_cpu_profiling, counters, std::move(per_thread_perf_keys),
                                                  switch_tracking))
{
    // The thread-delta monitor first, so its consumers' runs are marked before the others hear.
    auto& monitors = stream_sets->counters;
    add_context_switch_consumer(monitors.thread_delta_monitor());
    add_context_switch_consumer(monitors.attributable_monitor());
    add_idle_consumer(monitors.thread_delta_monitor());
    add_idle_consumer(monitors.attributable_monitor());
}

db_writer_event_consumer_t::~db_writer_event_consumer_t() = default;

// Fails its check once release_streams has run, so nothing can be written after that. Callers that
// raise the latest time fetch their streams first, so the time does not move when there is nothing
// to write to.
db_writer_event_consumer_t::stream_sets_t& db_writer_event_consumer_t::streams()
{
    CORVANE_CHECK(stream_sets != nullptr);
    return *stream_sets;
}

analysis::db::write::db_backtrace_event_streams_t& db_writer_event_consumer_t::backtrace_streams()
{
    return streams().backtrace_samples;
}

bool db_writer_event_consumer_t::holds_backtraces() const noexcept
{
    return hold_backtraces;
}

analysis::db::write::db_counter_event_streams_t& db_writer_event_consumer_t::counter_streams()
{
    return streams().counters;
}

// May be called more than once: the second call finds no stream set and changes nothing. Consumers
// registered from elsewhere stay in the lists and still hear notifications.
void db_writer_event_consumer_t::release_streams() noexcept
{
    if (stream_sets != nullptr) {
        // The monitors go with the stream sets.
        auto& monitors = stream_sets->counters;
        // The pointers must leave the lists before the reset below destroys the monitors;
        // otherwise the next notify_idle or notify_context_switch would call into freed memory.
        std::erase(context_switch_consumers, &monitors.thread_delta_monitor());
        std::erase(context_switch_consumers, &monitors.attributable_monitor());
        std::erase(idle_consumers, &monitors.thread_delta_monitor());
        std::erase(idle_consumers, &monitors.attributable_monitor());
    }
    stream_sets.reset();
}

// Writes a finished record straight to the stream, past both trackers, so close_open_annotations
// knows nothing of it.
void db_writer_event_consumer_t::write_annotation(std::int64_t t, const analysis::db::write::annotation_record_t& record)
{
    auto& annotations = streams().annotations;
    raise_latest_event_time(t);
    annotations.encode_annotation_record(t, record);
}

// The cookie goes to the tracker along with the thread and group name, so that
// end_async_annotation can name the annotation it ends by the same three values.
void db_writer_event_consumer_t::begin_async_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie,
                                                        std::uint32_t colour, std::string_view group_name,
                                                        std::string_view text)
{
    auto& sets = streams();
    raise_latest_event_time(t);
    sets.async_annotations.begin(t, u, cookie, colour, group_name, text);
}

void db_writer_event_consumer_t::end_async_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t cookie,
                                                      std::string_view group_name)
{
    auto& sets = streams();
    raise_latest_event_time(t);
    sets.async_annotations.end(t, u, cookie, group_name);
}

// There is no cookie here: a pop names just the thread and the group, so pushes and pops for one
// such pair must arrive in nesting order.
void db_writer_event_consumer_t::push_nested_annotation(std::int64_t t, unique_thread_id_t u, std::uint32_t colour,
                                                        std::string_view group_name, std::string_view text)
{
    auto& sets = streams();
    raise_latest_event_time(t);
    sets.nested_annotations.push(t, u, colour, group_name, text);
}

void db_writer_event_consumer_t::pop_nested_annotation(std::int64_t t, unique_thread_id_t u,
                                                       std::string_view group_name)
{
    auto& sets = streams();
    raise_latest_event_time(t);
    sets.nested_annotations.pop(t, u, group_name);
}

// Uses the latest time raised so far, so the closing time is not before that of an event already
// written. It has to run after the last annotation event and before release_streams.
void db_writer_event_consumer_t::close_open_annotations()
{
    auto& sets = streams();
    sets.async_annotations.end_of_stream(latest_time);
    sets.nested_annotations.end_of_stream(latest_time);
}

// Finishes the annotations, then the held backtraces, then the pending counters, all at the same
// latest time. Each step goes through streams(), so this must come before release_streams.
void db_writer_event_consumer_t::end_of_stream()
{
    close_open_annotations();
    if (hold_backtraces) {
        streams().backtrace_samples.release_all_held_samples(latest_time);
    }
    flush_pending_counters();
}

// A definition has no time of its own, so the latest event time stays as it is.
void db_writer_event_consumer_t::write_timeline_definition(std::uint32_t view_uid, std::uint64_t process_utid,
                                                           const analysis::db::write::timeline_record_t& record)
{
    streams().timeline.write_definition(view_uid, process_utid, record);
}

void db_writer_event_consumer_t::write_timeline_job_record(std::int64_t t, std::uint32_t view_uid,
                                                           std::uint64_t process_utid,
                                                           const analysis::db::write::timeline_record_t& record)
{
    auto& timeline = streams().timeline;
    // The start counts for every kind of record; a job may raise the time again below.
    raise_latest_event_time(t);
    if (const auto* job = std::get_if<analysis::db::write::timeline_job_record_t>(&record)) {
        // A job ends after its duration; a duration beyond the time line ends it at the line's end.
        std::int64_t end = 0;
        // A start of 100 and a duration of 50 raise the time to 150. If the sum overflows, the
        // sign of the duration tells which end of the time line was passed: a negative one falls
        // back to the start, as it cannot make the record end later.
        raise_latest_event_time(__builtin_add_overflow(t, job->duration, &end)
                                    ? (job->duration > 0 ? std::numeric_limits<std::int64_t>::max() : t)
                                    : end);
    }
    timeline.write_job_record(t, view_uid, process_utid, record);
}

// Tells the consumers but writes no idle record and leaves the latest time alone.
// write_idle_record does the opposite, so an event that needs both takes both calls.
void db_writer_event_consumer_t::notify_idle(std::int64_t t, std::uint32_t core, bool state)
{
    for (idle_consumer_t* consumer : idle_consumers) {
        consumer->on_idle(t, core, state);
    }
}

void db_writer_event_consumer_t::write_idle_record(std::int64_t t, std::uint32_t core, bool state)
{
    auto& idle = streams().idle;
    raise_latest_event_time(t);
    idle.write(t, core, state);
}

// As with idle states, this informs the consumers and stores nothing; write_context_switch_record
// stores the switch and informs nobody. The order of the list matters, because the thread-delta
// monitor has to mark its runs before the others hear of the switch.
void db_writer_event_consumer_t::notify_context_switch(std::int64_t t,
                                                       std::uint32_t cpu,
                                                       unique_thread_id_t utid,
                                                       std::uint32_t flags)
{
    for (context_switch_consumer_t* consumer : context_switch_consumers) {
        consumer->on_context_switch(t, cpu, utid, flags);
    }
}

void db_writer_event_consumer_t::write_context_switch_record(std::int64_t t,
                                                             std::uint32_t cpu,
                                                             unique_thread_id_t utid,
                                                             std::uint32_t flags)
{
    auto& scheduler = streams().scheduler;
    raise_latest_event_time(t);
    scheduler.write_context_switch(t, cpu, utid, flags);
}

// Unlike idle states and context switches, an exit is both announced and stored in this one call.
// Held backtraces hear of it first, then the consumers, and the scheduler record is written last.
void db_writer_event_consumer_t::write_thread_exit(std::int64_t t, unique_thread_id_t utid)
{
    auto& sets = streams();
    raise_latest_event_time(t);
    if (hold_backtraces) {
        sets.backtrace_samples.on_thread_exit(t, utid);
    }
    // Context switch consumers hear of exits through this loop without being in
    // thread_exit_consumers; one added there as well would be called twice.
    for (context_switch_consumer_t* consumer : context_switch_consumers) {
        static_cast<thread_exit_consumer_t*>(consumer)->on_thread_exit(t, utid);
    }
    for (thread_exit_consumer_t* consumer : thread_exit_consumers) {
        consumer->on_thread_exit(t, utid);
    }
    // Asked for anew at each exit, since counter streams are created on first use and may have
    // been added since the last one.
    for (thread_exit_consumer_t* consumer : sets.counters.thread_exit_consumers()) {
        consumer->on_thread_exit(t, utid);
    }
    sets.scheduler.write_thread_exit(t, utid);
}

void db_writer_event_consumer_t::write_spe_record(std::int64_t t,
                                                  std::uint32_t cpu,
                                                  unique_thread_id_t utid,
                                                  const analysis::db::write::spe_record_body_t& body)
{
    auto& spe = streams().spe_samples;
    raise_latest_event_time(t);
    spe.write(t, cpu, utid, body);
}

void db_writer_event_consumer_t::write_activity_stop(std::int64_t t,
                                                     const pass_two::counter_key_t& key,
                                                     std::optional<std::uint32_t> core,
                                                     std::uint32_t slot,
                                                     unique_thread_id_t utid)
{
    // A key without an activity stream is dropped before the latest time is raised, so an event
    // that is not stored cannot move the time at which the stream ends.
    analysis::db::write::activity_event_stream_t* stream = streams().counters.find_activity_stream(key);
    if (stream == nullptr) {
        return;
    }
    raise_latest_event_time(t);
    stream->write_stop(t, core, slot, utid);
}

// Follows the same rule as write_activity_stop for a key without a stream. The switch also carries
// the activity that starts, which a stop does not have.
void db_writer_event_consumer_t::write_activity_switch(std::int64_t t,
                                                       const pass_two::counter_key_t& key,
                                                       std::optional<std::uint32_t> core,
                                                       std::uint32_t slot,
                                                       unique_thread_id_t utid,
                                                       std::int32_t activity)
{
    analysis::db::write::activity_event_stream_t* stream = streams().counters.find_activity_stream(key);
    if (stream == nullptr) {
        return;
    }
    raise_latest_event_time(t);
    stream->write_switch(t, core, slot, utid, activity);
}

// Writes one reading, with or without a thread. A counter with no consumer is skipped and does not
// raise the latest time.
void db_writer_event_consumer_t::write_counter_value(std::int64_t t,
                                                     const pass_two::counter_key_t& key,
                                                     std::optional<std::uint32_t> core,
                                                     std::optional<unique_thread_id_t> utid,
                                                     std::uint64_t value)
{
    analysis::db::write::counter_event_stream_consumer_t* consumer = streams().counters.get_consumer(key);
    if (consumer == nullptr) {
        return;
    }
    raise_latest_event_time(t);
    // The separate flag lets the consumer tell a reading without a thread from one whose thread
    // really is system_wide, as both pass the same id.
    consumer->write_value(t, core, utid.value_or(unique_thread_id_t::system_wide), utid.has_value(), value);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
/// The CPU delta consumers' values are encoded inline here, with BMI2 where the processor has it.
const bool has_bmi2_values = processor_has_bmi2();
#endif

/// write_counter_values by the value encoder the caller chose (Bmi2 only where has_bmi2_values):
/// a CPU delta consumer's value on a core (nearly every reading of a counter block) goes to it
/// without a virtual call.
template <bool Bmi2>
[[gnu::always_inline]] inline std::size_t write_readings(db_writer_event_consumer_t& sink,
                                                         analysis::db::write::db_counter_event_streams_t& counters,
                                                         std::span<const pass_two::timed_counter_event_t> values)
{
    // The latest time is kept here and handed to the sink once: no consumer reads it meanwhile.
    std::int64_t latest = sink.latest_event_time();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const pass_two::timed_counter_event_t& reading = values[i];
        // A reading with a task ends the run, since this path writes every value as system-wide.
        // If readings 0 and 1 have no task and 2 has one, the first two are written, their time is
        // handed on and 2 is returned; the caller must deal with the readings from there on.
        if (reading.event.task) [[unlikely]] {
            sink.raise_latest_event_time(latest);
            return i;
        }
        const auto [consumer, cpu_delta] = counters.get_run_consumer(reading.event.counter);
        // A reading nobody consumes still counts as handled, so it does not shorten the returned
        // count, but its time is left out of the latest.
        if (consumer == nullptr) {
            continue;
        }
        latest = std::max(latest, reading.timestamp);
        // The direct call needs both a CPU delta consumer and a core; a reading lacking either
        // takes the virtual call below.
        if (cpu_delta != nullptr && reading.event.core) [[likely]] {
            cpu_delta->write_cpu_value_inline<Bmi2>(reading.timestamp, *reading.event.core, reading.event.value);
        }
        else {
            consumer->write_value(reading.timestamp, reading.event.core, unique_thread_id_t::system_wide, false,
                                  reading.event.value);
        }
    }
    sink.raise_latest_event_time(latest);
    return values.size();
}

/// write_readings of a stretch: one time and core, no task, so the core is looked at once.
template <bool Bmi2>
[[gnu::always_inline]] inline void write_stretch(db_writer_event_consumer_t& sink,
                                                 analysis::db::write::db_counter_event_streams_t& counters,
                                                 const pass_two::counter_stretch_t& stretch)
{
    const std::int64_t t = stretch.timestamp;
    // Stays false when no counter of the stretch has a consumer, so that such a stretch does not
    // raise the latest time.
    bool written = false;
    if (stretch.core) [[likely]] {
        const std::uint32_t core = *stretch.core;
        for (const pass_two::counter_reading_t& reading : stretch.readings) {
            const auto [consumer, cpu_delta] = counters.get_run_consumer(reading.counter);
            if (consumer == nullptr) {
                continue;
            }
            written = true;
            if (cpu_delta != nullptr) [[likely]] {
                cpu_delta->write_cpu_value_inline<Bmi2>(t, core, reading.value);
            }
            else {
                consumer->write_value(t, core, unique_thread_id_t::system_wide, false, reading.value);
            }
        }
    }
    else {
        // Without a core the CPU delta shortcut cannot be used, so the plain lookup is enough and
        // each value takes the virtual call.
        for (const pass_two::counter_reading_t& reading : stretch.readings) {
            if (analysis::db::write::counter_event_stream_consumer_t* consumer = counters.get_consumer(reading.counter)) {
                written = true;
                consumer->write_value(t, std::nullopt, unique_thread_id_t::system_wide, false, reading.value);
            }
        }
    }
    // One raise is enough, as all readings of a stretch share the time t.
    if (written) {
        sink.raise_latest_event_time(t);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The target attribute lets the always-inline template and its BMI2 encoder be compiled into this
// function while the rest of the file stays at the base instruction set. It must be called only
// when has_bmi2_values is true, because other processors lack these instructions.
[[gnu::target("bmi,bmi2")]] void write_stretch_bmi2(db_writer_event_consumer_t& sink,
                                                    analysis::db::write::db_counter_event_streams_t& counters,
                                                    const pass_two::counter_stretch_t& stretch)
{
    write_stretch<true>(sink, counters, stretch);
}

// The counterpart for runs of timed readings, under the same condition; the returned count is that
// of write_readings.
[[gnu::target("bmi,bmi2")]] std::size_t write_readings_bmi2(db_writer_event_consumer_t& sink,
                                                            analysis::db::write::db_counter_event_streams_t& counters,
                                                            std::span<const pass_two::timed_counter_event_t> values)
{
    return write_readings<true>(sink, counters, values);
}
#endif

}

// Returns how many readings were dealt with, from the front. A result below values.size() is the
// index of the first reading with a task, which has not been written.
std::size_t db_writer_event_consumer_t::write_counter_values(std::span<const pass_two::timed_counter_event_t> values)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_bmi2_values) {
        return write_readings_bmi2(*this, streams().counters, values);
    }
#endif
    return write_readings<false>(*this, streams().counters, values);
}

// Returns nothing, unlike the overload for timed readings: a stretch has no tasks, so it is always
// gone through to its end.
void db_writer_event_consumer_t::write_counter_values(const pass_two::counter_stretch_t& stretch)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (has_bmi2_values) {
        write_stretch_bmi2(*this, streams().counters, stretch);
        return;
    }
#endif
    write_stretch<false>(*this, streams().counters, stretch);
}

// Makes consumers that would otherwise wait for their first reading. The fixed directory and
// stream ids are already taken by then, as the constructor has built the stream sets.
void db_writer_event_consumer_t::create_up_front_counter_consumers()
{
    streams().counters.create_up_front_consumers();
}

// Hands the counter streams the latest time for whatever they still hold back. end_of_stream calls
// this as its last step; readings written afterwards would need another flush.
void db_writer_event_consumer_t::flush_pending_counters()
{
    streams().counters.flush_pending(latest_time);
}

}
