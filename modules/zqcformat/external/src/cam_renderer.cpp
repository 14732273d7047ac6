/*
 * Turns the runtime's view, track and job calls into cam events for whichever pass the sink
 * belongs to. With the pass two sink, each call maps its raw time to capture time and pushes one
 * event; with the other, the same call only extends the sink's time bounds. All events carry the
 * one fixed view uid and a task made from the thread id alone. The class keeps no record of open
 * jobs, so pairing a stop with its start rests on the job uid the caller passes.
 */
#include "zqcformat/external/cam_renderer.hpp"

#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/events/task_id.hpp"

#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external {
namespace {

using pass_two::task_id_t;

// Fills the single dependency field of a complete job, whose dependencies travel in the list
// instead.
constexpr std::uint32_t no_job = 0xFFFFFFFF;

// Both passes build their times here, so the bounds of one and the events of the other share a
// clock.
constexpr state::timestamp_tuple_t raw_time(std::uint64_t timestamp) noexcept
{
    return {state::clock_source_t::perf_clockid, timestamp};
}

/// The runtime's thread, without a process.
constexpr task_id_t thread(std::uint32_t tid) noexcept
{
    return task_id_t{0, false, tid};
}

// Chosen at compile time: the calls to map() and push() are not even instantiated for the pass one
// sink.
template <class Sink>
constexpr bool is_pass_two = std::is_same_v<Sink, pass_two_sink_t>;

}

template <class Sink>
void cam_renderer_t<Sink>::define_view(std::uint32_t tid, std::uint64_t timestamp)
{
    if constexpr (is_pass_two<Sink>) {
        sink_.push(sink_.map(raw_time(timestamp)),
                   pass_two::cam_view_definition_event_t<task_id_t>{thread(tid), nevrix_view_uid, nevrix_view_name});
    } else {
        sink_.extend(raw_time(timestamp));
    }
}

// The parent comes before the track in the parameters but after it in the event. Both are plain
// 32-bit numbers, so a swap would compile unnoticed.
template <class Sink>
void cam_renderer_t<Sink>::define_track(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t parent_track_uid,
                                        std::uint32_t track_uid, std::string_view name)
{
    if constexpr (is_pass_two<Sink>) {
        sink_.push(sink_.map(raw_time(timestamp)),
                   pass_two::cam_track_definition_event_t<task_id_t>{thread(tid), nevrix_view_uid, track_uid,
                                                                     parent_track_uid,
                                                                     std::string(name)});
    } else {
        sink_.extend(raw_time(timestamp));
    }
}

// The colour field is sent as 0, since the call has none to give. The name is copied, as the view
// may not outlive the call.
template <class Sink>
void cam_renderer_t<Sink>::job_start(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t track_uid,
                                     std::uint32_t job_uid, std::string_view name)
{
    if constexpr (is_pass_two<Sink>) {
        sink_.push(sink_.map(raw_time(timestamp)),
                   pass_two::cam_job_start_event_t<task_id_t>{nevrix_view_uid, job_uid, track_uid, 0, thread(tid),
                                                              std::string(name), {}});
    } else {
        sink_.extend(raw_time(timestamp));
    }
}

template <class Sink>
void cam_renderer_t<Sink>::job_stop(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid)
{
    if constexpr (is_pass_two<Sink>) {
        sink_.push(sink_.map(raw_time(timestamp)),
                   pass_two::cam_job_stop_event_t<task_id_t>{nevrix_view_uid, job_uid, thread(tid)});
    } else {
        sink_.extend(raw_time(timestamp));
    }
}

// One call carries one dependency, in the single field, and leaves the list empty.
template <class Sink>
void cam_renderer_t<Sink>::job_dependencies(std::uint32_t tid, std::uint64_t timestamp, std::uint32_t job_uid,
                                            std::uint32_t dependency_job_uid)
{
    if constexpr (is_pass_two<Sink>) {
        sink_.push(sink_.map(raw_time(timestamp)),
                   pass_two::cam_job_dependencies_event_t<task_id_t>{nevrix_view_uid, job_uid, dependency_job_uid,
                                                                     thread(tid), {}});
    } else {
        sink_.extend(raw_time(timestamp));
    }
}

// Start and end come together here, so one event replaces a start and stop pair: start 100 and end
// 250 give a duration of 150.
template <class Sink>
void cam_renderer_t<Sink>::job(std::uint32_t tid, std::uint64_t start, std::uint64_t end, std::uint32_t track_uid,
                               std::uint32_t job_uid, std::string name, std::vector<std::uint32_t> dependencies)
{
    if constexpr (is_pass_two<Sink>) {
        // The duration is the unsigned difference, as the model only draws jobs that end after
        // they start.
        sink_.push(sink_.map(raw_time(start)),
                   pass_two::cam_job_event_t<task_id_t>{nevrix_view_uid, job_uid, track_uid,
                                                        static_cast<std::int64_t>(end - start), 0, no_job, thread(tid),
                                                        std::move(name), {}, std::move(dependencies)});
    } else {
        // A job is placed by its start; its end never widens the bounds.
        sink_.extend(raw_time(start));
    }
}

// The member templates are defined in this source file, so both sinks must be instantiated here
// for other files to link.
template class cam_renderer_t<pass_one_sink_t>;
template class cam_renderer_t<pass_two_sink_t>;

}
