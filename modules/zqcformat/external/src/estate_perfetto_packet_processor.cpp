/*
 * Turns Perfetto trace packets into GPU timeline jobs, keeping separate interned state for each
 * packet sequence. A render stage is resolved against that state, given a track by the hierarchy,
 * and put in a heap ordered by start time. Jobs leave the heap once a stage arrives that starts
 * more than the reorder window later, and finish has to be called after the last packet to emit
 * the rest. Pass two writes definitions, jobs and warnings, while pass one reports the matching
 * times or marks output that has none.
 */
#include "zqcformat/external/estate_perfetto_packet_processor.hpp"

#include "core/codec_error.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/warning.hpp"
#include "zqcformat/events/warning_event.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

namespace corvane::zqcformat::external {
namespace {

namespace renderstages = ds::perfetto::renderstages;

constexpr std::uint32_t incremental_state_cleared_flag = 1;
constexpr std::uint32_t needs_incremental_state_flag = 2;
/// How far a render stage may arrive behind a later one and still be emitted in start order.
constexpr std::uint64_t reorder_window_ns = 1'000'000'000;
/// Timeline definitions of this channel belong to no thread.
constexpr std::uint64_t no_task_key = ~std::uint64_t{0};

constexpr const char* warning_title = "Vosk Timeline Error";

/// The event holds a signed duration: a longer one than it can hold is cut, never negative.
std::int64_t job_duration(std::uint64_t duration) noexcept
{
    constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(duration < longest ? duration : longest);
}

state::timestamp_tuple_t perf_clockid_time(std::uint64_t value) noexcept
{
    return {state::clock_source_t::perf_clockid, value};
}

}

template <class Sink>
estate_perfetto_packet_processor_t<Sink>::estate_perfetto_packet_processor_t(Sink& sink,
                                                                             ds::perfetto::vosk_gpu_family_t family)
    : sink_(sink), hierarchy_(*this, family)
{
}

// A definition carries no time, so pass one marks the output as untimed instead of extending the
// time range.
template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::define_view(std::uint32_t view_uid, const std::string& name)
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        sink_.write_view_definition(view_uid, no_task_key, name);
    } else {
        sink_.set_untimed_output();
    }
}

template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::define_track(std::uint32_t view_uid, std::uint32_t parent_uid,
                                                            std::uint32_t track_uid, const std::string& name)
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        sink_.write_track_definition(view_uid, no_task_key, parent_uid, track_uid, name);
    } else {
        sink_.set_untimed_output();
    }
}

// Creates the state on first use with its own id. A later call for the same id returns the
// existing state unchanged.
template <class Sink>
renderstages::sequence_state_t& estate_perfetto_packet_processor_t<Sink>::sequence(std::uint32_t sequence_id)
{
    return sequences_.try_emplace(sequence_id, sequence_id).first->second;
}

// The warning is placed at the last accepted timestamp, as the rejected packet's own time has not
// been looked at yet. Pass one extends its range by the same time.
template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::report_missing_data()
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        sink_.push(sink_.map(last_timestamp_),
                   pass_two::warning_event_t<void>{
                       .title = warning_title,
                       .text = "Some data was missing from Perfetto traced. Timeline view may be missing or "
                               "contain corrupted data.",
                       .category = static_cast<std::uint32_t>(analysis::warning_category_t::corruption),
                       .severity = static_cast<std::uint32_t>(analysis::warning_severity_t::low),
                   });
    } else {
        sink_.extend(last_timestamp_);
    }
}

// Packets without a sequence id share the state of sequence 0. The steps run in a fixed order:
// validity of the state, default clock, timestamp, interned data, and then the event that depends
// on them all.
template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::process_packet(const ds::perfetto::trace_packet_t& packet)
{
    renderstages::sequence_state_t& state = sequence(packet.trusted_packet_sequence_id.value_or(0));
    const std::uint32_t flags = packet.sequence_flags.value_or(0);

    // A packet that clears the state starts afresh, so it skips the drop and validity tests that
    // could otherwise reject it.
    if (packet.incremental_state_cleared.value_or(false) || (flags & incremental_state_cleared_flag) != 0) {
        state.clear();
    } else {
        if (packet.previous_packet_dropped.value_or(false)) {
            state.incremental_state_valid = false;
        }
        const bool needs_incremental_state = (packet.interned_data || packet.trace_packet_defaults)
                                             && (flags & needs_incremental_state_flag) != 0;
        if (needs_incremental_state && !state.incremental_state_valid) {
            // One warning covers a run of rejected packets. Two rejected, one accepted and one
            // more rejected give two warnings, as the accepted packet resets the flag. The flag is
            // shared by all sequences.
            if (!missing_data_reported_) {
                report_missing_data();
                missing_data_reported_ = true;
            }
            return;
        }
    }
    missing_data_reported_ = false;

    // Stored before the clock is chosen, so defaults sent with a packet already apply to that
    // packet's own timestamp.
    if (packet.trace_packet_defaults && packet.trace_packet_defaults->timestamp_clock_id) {
        state.default_clock_id = *packet.trace_packet_defaults->timestamp_clock_id;
    }
    const std::uint32_t clock_id = packet.timestamp_clock_id.value_or(state.default_clock_id);
    std::optional<state::timestamp_tuple_t> accepted;
    // A timestamp on another clock is not converted but ignored. That matters for a render stage
    // event, which is then refused as having no timestamp.
    if (packet.timestamp && clock_id == renderstages::monotonic_raw_clock_id) {
        accepted = perf_clockid_time(*packet.timestamp);
        last_timestamp_ = *accepted;
    }

    // Merged before the event is handled, so that an event can refer to entries interned by its
    // own packet.
    if (packet.interned_data) {
        renderstages::merge_interned_data(state, *packet.interned_data);
    }

    if (packet.gpu_render_stage_event) {
        if (!accepted) {
            throw codec_exception_t(codec_error_t::invalid_perfetto_trace, "missing timestamp");
        }
        add_render_stage(state, *packet.gpu_render_stage_event, *accepted);
    }
}

template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::add_render_stage(const renderstages::sequence_state_t& state,
                                                                const ds::perfetto::gpu_render_stage_event_t& event,
                                                                state::timestamp_tuple_t start)
{
    const std::uint64_t context = event.context.value_or(0);
    renderstages::graphics_context_t graphics_context;
    // For an unknown context the default-constructed value stays in use, and the stage is still
    // shown.
    if (const auto found = state.graphics_contexts.find(context); found != state.graphics_contexts.end()) {
        graphics_context = found->second;
    }
    // Pass one shows neither labels nor job uids: it skips them, and only the tracks (whose
    // definitions mark the message) and the release times are common to both passes.
    renderstages::render_stage_job_label_t label;
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        std::uint32_t render_pass_number = 0;
        if (graphics_context.api == renderstages::graphics_api_t::vulkan) {
            render_pass_number =
                render_pass_numbers_.number_of(renderstages::render_pass_key(event.render_pass_handle));
        }
        label = renderstages::render_stage_job_label(event, graphics_context.api, render_pass_number);
    }

    const std::uint64_t hw_queue_iid = event.hw_queue_iid.value_or(0);
    // A shared fallback keeps the pointer non-null when the queue id has not been interned.
    static const renderstages::stage_queue_t unspecified;
    const renderstages::stage_queue_t* hw_queue = &unspecified;
    if (const auto found = state.stage_queues.find(hw_queue_iid); found != state.stage_queues.end()) {
        hw_queue = &found->second;
    }
    // A negative gpu id is sign-extended: -1 shows as sixteen f digits.
    const auto gpu_id = static_cast<std::uint64_t>(static_cast<std::int64_t>(event.gpu_id.value_or(0)));
    const std::uint32_t track_uid = hierarchy_.get_or_create_stream_track(
        gpu_id, static_cast<std::uint32_t>(graphics_context.pid), context, hw_queue_iid, hw_queue->kind,
        hw_queue->name);

    const std::uint64_t duration = event.duration.value_or(0);
    // A missing or zero duration becomes 1, so a job is not emitted with zero length.
    pending_job_t job{
        .start = start,
        .sequence_id = state.sequence_id,
        .context = context,
        .submission_id = event.submission_id.value_or(0),
        .event_id = event.event_id.value_or(0),
        .track_uid = track_uid,
        .duration = duration == 0 ? 1 : duration,
        .name = std::move(label.name),
        .text = std::move(label.text),
    };
    // The job is added before the release, with its own start serving as the current time. It
    // cannot release itself, because a start equal to the current time is held back.
    add_waiting(std::move(job));
    release(start.timestamp);
    rendered_any_ = true;
}

namespace {

// The heap is stored in an array where the children of entry n are 4n + 1 to 4n + 4 and its parent
// is (n - 1) / 4. Entry 6 thus has parent 1, whose children are 5 to 8.
constexpr std::size_t heap_arity = 4;

template <class Waiting>
bool earlier(const Waiting& a, const Waiting& b) noexcept
{
    if (a.start != b.start) {
        return a.start < b.start;
    }
    // Equal starts leave in order of arrival. The signed difference keeps this right when the
    // arrival counter wraps: 0xFFFFFFFF against 0 gives -1, so the former counts as earlier. This
    // holds while the two are less than 2^31 arrivals apart.
    return static_cast<std::int32_t>(a.arrival - b.arrival) < 0;
}

}

// The heap moves small entries of start, arrival and slot, while the job with its strings stays
// put in a slot. In pass one the job is dropped and the slot remains 0, unused.
template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::add_waiting(pending_job_t job)
{
    const std::uint64_t start = job.start.timestamp;
    std::uint32_t slot = 0;
    // Pass one needs the start only, which the heap entry holds.
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        // Freed slots are reused first, so the slot array grows no larger than the highest number
        // of jobs waiting at once.
        if (free_slots_.empty()) {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.push_back(std::move(job));
        } else {
            slot = free_slots_.back();
            free_slots_.pop_back();
            slots_[slot] = std::move(job);
        }
    }
    const waiting_t entry{start, arrivals_++, slot};
    // Sift up; in-order stages stop at once.
    std::size_t at = pending_jobs_.size();
    pending_jobs_.push_back(entry);
    // Later parents move down one level each and the new entry is written once, at its final
    // place. The push above merely makes room.
    while (at > 0) {
        const std::size_t parent = (at - 1) / heap_arity;
        if (!earlier(entry, pending_jobs_[parent])) {
            break;
        }
        pending_jobs_[at] = pending_jobs_[parent];
        at = parent;
    }
    pending_jobs_[at] = entry;
}

// The heap must not be empty, which both callers test. The first and last entries are copied
// before the pop, and with a single entry they are the same one.
template <class Sink>
typename estate_perfetto_packet_processor_t<Sink>::waiting_t estate_perfetto_packet_processor_t<Sink>::take_first()
{
    const waiting_t first = pending_jobs_.front();
    const waiting_t last = pending_jobs_.back();
    pending_jobs_.pop_back();
    const std::size_t size = pending_jobs_.size();
    if (size > 0) {
        // Sift the last entry down from the top.
        std::size_t at = 0;
        for (;;) {
            const std::size_t first_child = at * heap_arity + 1;
            if (first_child >= size) {
                break;
            }
            // The last parent may have fewer than four children, so the range is cut at the heap
            // size.
            const std::size_t end = std::min(first_child + heap_arity, size);
            std::size_t best = first_child;
            for (std::size_t child = first_child + 1; child < end; ++child) {
                if (earlier(pending_jobs_[child], pending_jobs_[best])) {
                    best = child;
                }
            }
            // Once no child is earlier than the entry being placed, the hole is its proper
            // position.
            if (!earlier(pending_jobs_[best], last)) {
                break;
            }
            pending_jobs_[at] = pending_jobs_[best];
            at = best;
        }
        pending_jobs_[at] = last;
        if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
            // The next job to leave was stored a second ago: fetch it while this one is emitted.
            __builtin_prefetch(&slots_[pending_jobs_.front().slot]);
        }
    }
    return first;
}

template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::release(std::uint64_t now)
{
    while (!pending_jobs_.empty()) {
        const std::uint64_t start = pending_jobs_.front().start;
        // Testing start < now first keeps the unsigned difference from wrapping when a stage
        // arrives late. With now at 10.0 s, a job from 8.9 s is released, while one from exactly
        // 9.0 s still waits.
        if (!(start < now && now - start > reorder_window_ns)) {
            return;
        }
        emit(take_first());
    }
}

template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::emit(const waiting_t& waiting)
{
    if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
        pending_job_t& job = slots_[waiting.slot];
        // Jobs are registered here rather than on arrival, so the dependency tracking sees them in
        // the order in which they are emitted.
        const renderstages::tracked_job_t tracked =
            dependencies_.add_job(static_cast<std::uint32_t>(job.start.clock_source), job.start.timestamp,
                                  job.sequence_id, job.context, job.submission_id, job.event_id);
        sink_.push(sink_.map(job.start), pass_two::cam_job_event_t<pass_two::task_id_t>{
                                             .view_uid = renderstages::vosk_timeline_view_uid,
                                             .job_uid = tracked.job_uid,
                                             .track_uid = job.track_uid,
                                             .duration = job_duration(job.duration),
                                             .colour = 0,
                                             .value = tracked.dependency_uid,
                                             .task = std::nullopt,
                                             .name = std::move(job.name),
                                             .label = std::move(job.text),
                                             .dependencies = {},
                                         });
        // The slot is given back last, since the job reference above points into it until the
        // event has been pushed.
        free_slots_.push_back(waiting.slot);
    } else {
        // Pass one extends the range by the same start that pass two maps for its event.
        sink_.extend(perf_clockid_time(waiting.start));
    }
}

template <class Sink>
void estate_perfetto_packet_processor_t<Sink>::finish()
{
    // No later stage can arrive now, so the rest is drained in start order without regard to the
    // reorder window.
    while (!pending_jobs_.empty()) {
        emit(take_first());
    }
    // True when no render stage was added in the whole trace, even if other packets were
    // processed. The warning has no time, hence the untimed mark in pass one.
    if (!rendered_any_) {
        if constexpr (std::is_same_v<Sink, pass_two_sink_t>) {
            sink_.add_warning(analysis::warning_t{
                .title = warning_title,
                .category = analysis::warning_category_t::cam,
                .severity = analysis::warning_severity_t::low,
                .text = "No Vosk Timeline data was captured, please check if the captured processes support GPU "
                        "render stage events.",
            });
        } else {
            sink_.set_untimed_output();
        }
    }
}

template class estate_perfetto_packet_processor_t<pass_one_sink_t>;
template class estate_perfetto_packet_processor_t<pass_two_sink_t>;

}
