#pragma once

// Pass two, after the event queue: the queue hands every event of the machine, in (time, push
// order), to the handler of its kind here; the handler resolves the event's task through the task
// tracker and writes through the database sink. Per-thread state lives in the tracker, streams in
// the sink; the consumer keeps nothing between events but the maps-line parser and the buffers it
// resolves backtraces into.

#include "zqcformat/pass_two/backtrace_address_resolution.hpp"
#include "zqcformat/pass_two/call_chain_buffers.hpp"
#include "zqcformat/pass_two/event_variant.hpp"
#include "zqcformat/pass_two/linux_maps_parser.hpp"
#include "zqcformat/pass_two/sorted_event_queue.hpp"
#include "zqcformat/pass_two/spe_pc_resolution.hpp"
#include "zqcformat/pass_two/timed_counter_event.hpp"

#include "analysis/db/write/db_spe_event_streams.hpp"

#include "analysis/db/write/annotation_record.hpp"
#include "analysis/db/write/timeline_record.hpp"
#include "analysis/model/unique_thread_id.hpp"
#include "zqcformat/events/warning_event.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvane::zqcformat::pass_two {

/// Turns the time-ordered events of one machine into effects on the executable path pool, the
/// task tracker and the database sink, one handler per event kind. The three are held by
/// reference and are template parameters so that tests can put recording doubles in their place.
///
/// Every handler that writes a record for a task resolves it (the tracker's entry at the event's
/// time) and marks the thread referenced; only referenced threads get a thread-exit record. The
/// tracker-only kinds (exit, fork, maps, mmap, properties, rename) do not mark.
template <class PathPool, class Tracker, class Sink>
class vm_sorted_event_consumer_t {
public:
    using queue_t = sorted_event_queue_t<vm_sorted_event_consumer_t>;
    using visit_t = typename queue_t::visit_t;
    using backtrace_event_t = thread_backtrace_event_t<task_id_t, ds::perf::perf_register_values_t>;

    /// With spare_chains, every backtrace's chain buffer goes back there once the sample is written.
    vm_sorted_event_consumer_t(PathPool& paths, Tracker& tracker, Sink& sink,
                               call_chain_buffers_t* spare_chains = nullptr)
        : paths_(paths), tracker_(tracker), sink_(sink), spare_chains_(spare_chains)
    {
    }

    vm_sorted_event_consumer_t(const vm_sorted_event_consumer_t&) = delete;
    vm_sorted_event_consumer_t& operator=(const vm_sorted_event_consumer_t&) = delete;

    /// Where backtraces' chain buffers go once written from now on; none keeps them with the event.
    void hand_chains_to(call_chain_buffers_t* spare_chains) noexcept { spare_chains_ = spare_chains; }

    [[nodiscard]] PathPool& paths() const noexcept { return paths_; }
    [[nodiscard]] Tracker& tracker() const noexcept { return tracker_; }
    [[nodiscard]] Sink& sink() const noexcept { return sink_; }

    // What the queue calls: one overload per kind, each handing on to the kind's handler.
    void handle(const visit_t& v, activity_stop_event_t<task_id_t>& e) { on_activity_stop(v, e); }
    void handle(const visit_t& v, activity_switch_event_t<task_id_t>& e) { on_activity_switch(v, e); }
    void handle(const visit_t& v, annotation_bookmark_event_t<task_id_t>& e) { on_annotation_bookmark(v, e); }
    void handle(const visit_t& v, annotation_text_event_t<task_id_t>& e) { on_annotation_text(v, e); }
    void handle(const visit_t& v, annotation_text_name_channel_event_t<task_id_t>& e) { on_annotation_text_name_channel(v, e); }
    void handle(const visit_t& v, annotation_text_name_group_event_t<task_id_t>& e) { on_annotation_text_name_group(v, e); }
    void handle(const visit_t& v, annotation_text_async_begin_event_t<task_id_t>& e) { on_annotation_text_async_begin(v, e); }
    void handle(const visit_t& v, annotation_text_async_end_event_t<task_id_t>& e) { on_annotation_text_async_end(v, e); }
    void handle(const visit_t& v, annotation_text_flame_push_event_t<task_id_t>& e) { on_annotation_text_flame_push(v, e); }
    void handle(const visit_t& v, annotation_text_flame_pop_event_t<task_id_t>& e) { on_annotation_text_flame_pop(v, e); }
    void handle(const visit_t& v, annotation_visual_event_t<task_id_t>& e) { on_annotation_visual(v, e); }
    void handle(const visit_t& v, cam_job_dependencies_event_t<task_id_t>& e) { on_cam_job_dependencies(v, e); }
    void handle(const visit_t& v, cam_job_event_t<task_id_t>& e) { on_cam_job(v, e); }
    void handle(const visit_t& v, cam_job_start_event_t<task_id_t>& e) { on_cam_job_start(v, e); }
    void handle(const visit_t& v, cam_job_stop_event_t<task_id_t>& e) { on_cam_job_stop(v, e); }
    void handle(const visit_t& v, cam_track_definition_event_t<task_id_t>& e) { on_cam_track_definition(v, e); }
    void handle(const visit_t& v, cam_view_definition_event_t<task_id_t>& e) { on_cam_view_definition(v, e); }
    void handle(const visit_t& v, counter_event_t<task_id_t>& e) { on_counter(v, e); }
    void handle(const visit_t& v, idle_event_t& e) { on_idle(v, e); }
    void handle(const visit_t& v, spe_record_event_t<task_id_t, std::uint64_t>& e) { on_spe_record(v, e); }
    void handle(const visit_t& v, backtrace_event_t& e) { on_thread_backtrace(v, e); }
    void handle(const visit_t& v, thread_context_switch_event_t<task_id_t>& e) { on_thread_context_switch(v, e); }
    void handle(const visit_t& v, thread_exit_event_t<task_id_t>& e) { on_thread_exit(v, e); }
    void handle(const visit_t& v, thread_fork_event_t<task_id_t>& e) { on_thread_fork(v, e); }
    void handle(const visit_t& v, thread_linux_maps_event_t<task_id_t>& e) { on_thread_linux_maps(v, e); }
    void handle(const visit_t& v, thread_mmap_event_t<task_id_t>& e) { on_thread_mmap(v, e); }
    void handle(const visit_t& v, thread_properties_event_t<task_id_t>& e) { on_thread_properties(v, e); }
    void handle(const visit_t& v, thread_rename_event_t<task_id_t>& e) { on_thread_rename(v, e); }
    void handle(const visit_t& v, warning_event_t<void>& e) { on_warning(v, e); }
    void handle(const visit_t& v, warning_event_t<std::optional<task_id_t>>& e) { on_task_warning(v, e); }

    /// A run of counter values handed on at once, as their one-by-one handling would: stretches
    /// without a task go to a sink that takes them whole (a counter block's readings on a core),
    /// which writes up to the first value with a task and says how many it wrote; that value is
    /// handled here, in order.
    template <class Queue, class Run>
    void handle_run(Queue* queue, Run& run)
    {
        if constexpr (requires { std::size_t{sink_.write_counter_values(std::span(run.begin(), run.end()))}; }) {
            auto it = run.begin();
            while (it != run.end()) {
                it += static_cast<std::ptrdiff_t>(sink_.write_counter_values(std::span(it, run.end())));
                if (it != run.end()) {
                    on_counter(visit_t{it->timestamp, queue}, it->event);
                    ++it;
                }
            }
        } else {
            for (auto& element : run) {
                on_counter(visit_t{element.timestamp, queue}, element.event);
            }
        }
    }

    /// A stretch of a run that a consumer on another thread gets as it travelled, handled as the
    /// run would have been: without a task, whole by a sink that takes such stretches; with one,
    /// value by value.
    template <class Queue>
    void handle_counter_stretch(Queue* queue, const counter_stretch_t& stretch)
    {
        if constexpr (requires { sink_.write_counter_values(stretch); }) {
            if (!stretch.task) {
                sink_.write_counter_values(stretch);
                return;
            }
        }
        const visit_t v{stretch.timestamp, queue};
        for (const counter_reading_t& reading : stretch.readings) {
            counter_event_t<task_id_t> e = stretch.event(reading);
            on_counter(v, e);
        }
    }

    // Activity slots and counter values: the sink finds the key's stream or consumer and drops
    // what none takes.
    void on_activity_stop(const visit_t& v, activity_stop_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.write_activity_stop(v.timestamp, e.counter, e.core, e.slot, utid);
    }

    void on_activity_switch(const visit_t& v, activity_switch_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.write_activity_switch(v.timestamp, e.counter, e.core, e.slot, utid, e.activity);
    }

    void on_counter(const visit_t& v, counter_event_t<task_id_t>& e)
    {
        std::optional<unique_thread_id_t> utid;
        if (e.task) {
            utid = resolve(v.timestamp, *e.task);
        }
        sink_.write_counter_value(v.timestamp, e.counter, e.core, utid, e.value);
    }

    // Plain annotations: one record each, written while the event still holds its bytes.
    void on_annotation_bookmark(const visit_t& v, annotation_bookmark_event_t<task_id_t>& e)
    {
        sink_.write_annotation(v.timestamp, analysis::db::write::annotation_bookmark_record_t{
                                                resolve(v.timestamp, e.task), e.colour, e.text});
    }

    void on_annotation_text(const visit_t& v, annotation_text_event_t<task_id_t>& e)
    {
        sink_.write_annotation(v.timestamp, analysis::db::write::annotation_text_record_t{
                                                resolve(v.timestamp, e.task), e.source, channel_number(e.channel),
                                                e.colour, e.text});
    }

    void on_annotation_text_name_channel(const visit_t& v, annotation_text_name_channel_event_t<task_id_t>& e)
    {
        sink_.write_annotation(v.timestamp, analysis::db::write::annotation_channel_name_record_t{
                                                resolve(v.timestamp, e.task), e.source, channel_number(e.channel),
                                                e.group, e.name});
    }

    void on_annotation_text_name_group(const visit_t& v, annotation_text_name_group_event_t<task_id_t>& e)
    {
        sink_.write_annotation(v.timestamp, analysis::db::write::annotation_group_name_record_t{
                                                resolve(v.timestamp, e.task), e.source, e.group, e.name});
    }

    /// The image only: a visual's text is not written.
    void on_annotation_visual(const visit_t& v, annotation_visual_event_t<task_id_t>& e)
    {
        sink_.write_annotation(v.timestamp,
                               analysis::db::write::annotation_visual_record_t{resolve(v.timestamp, e.task), e.image});
    }

    // Asynchronous and nested slices: the sink's trackers give them their channels.
    void on_annotation_text_async_begin(const visit_t& v, annotation_text_async_begin_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.begin_async_annotation(v.timestamp, utid, e.cookie, e.colour, e.group_name, e.text);
    }
    void on_annotation_text_async_end(const visit_t& v, annotation_text_async_end_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.end_async_annotation(v.timestamp, utid, e.cookie, e.group_name);
    }
    void on_annotation_text_flame_push(const visit_t& v, annotation_text_flame_push_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.push_nested_annotation(v.timestamp, utid, e.colour, e.group_name, e.text);
    }
    void on_annotation_text_flame_pop(const visit_t& v, annotation_text_flame_pop_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.pop_nested_annotation(v.timestamp, utid, e.group_name);
    }

    // Timeline views, tracks and jobs: each lands in the stream pair of its view and the process
    // of its thread (all ones without a task). Definitions do not move the latest event time.
    void on_cam_job_dependencies(const visit_t& v, cam_job_dependencies_event_t<task_id_t>& e)
    {
        sink_.write_timeline_job_record(v.timestamp, e.view_uid, process_utid(v.timestamp, e.task),
                                        analysis::db::write::timeline_job_dependencies_record_t{
                                            e.job_uid, e.value, e.dependencies});
    }

    void on_cam_job(const visit_t& v, cam_job_event_t<task_id_t>& e)
    {
        sink_.write_timeline_job_record(v.timestamp, e.view_uid, process_utid(v.timestamp, e.task),
                                        analysis::db::write::timeline_job_record_t{
                                            e.job_uid, e.track_uid, e.duration, e.colour, e.value, e.dependencies,
                                            e.name, e.label});
    }

    void on_cam_job_start(const visit_t& v, cam_job_start_event_t<task_id_t>& e)
    {
        sink_.write_timeline_job_record(v.timestamp, e.view_uid, process_utid(v.timestamp, e.task),
                                        analysis::db::write::timeline_job_start_record_t{
                                            e.job_uid, e.track_uid, e.colour, e.name, e.label});
    }

    void on_cam_job_stop(const visit_t& v, cam_job_stop_event_t<task_id_t>& e)
    {
        sink_.write_timeline_job_record(v.timestamp, e.view_uid, process_utid(v.timestamp, e.task),
                                        analysis::db::write::timeline_job_stop_record_t{e.job_uid});
    }

    void on_cam_track_definition(const visit_t& v, cam_track_definition_event_t<task_id_t>& e)
    {
        sink_.write_timeline_definition(e.view_uid, process_utid(v.timestamp, e.task),
                                        analysis::db::write::timeline_track_definition_record_t{
                                            e.track_uid, e.parent_track_uid, e.name});
    }

    void on_cam_view_definition(const visit_t& v, cam_view_definition_event_t<task_id_t>& e)
    {
        const std::uint64_t process = process_utid(v.timestamp, e.task);
        sink_.write_timeline_definition(e.view_uid, process,
                                        analysis::db::write::timeline_view_definition_record_t{
                                            e.view_uid, process, e.name});
    }

    /// The sampled pc becomes a (file offset, path) pair through the thread's process, or the
    /// kernel for kernel addresses, as of the record's time.
    void on_spe_record(const visit_t& v, spe_record_event_t<task_id_t, std::uint64_t>& e)
    {
        auto& entry = tracker_.get_or_create_task(v.timestamp, e.task.pid, e.task.pid_valid, e.task.tid);
        entry.referenced = true;
        const auto resolved =
            resolve_spe_address(spe_pc_address(e.pc), entry, tracker_.idle_thread(), tracker_.referenced_paths());
        sink_.write_spe_record(v.timestamp, e.cpu, entry.utid,
                               analysis::db::write::spe_record_body_t{
                                   resolved.address, resolved.path, spe_pc_flags(e.pc), std::move(e.counters), e.events,
                                   e.data_source, e.operation_class, e.operation_subclass, e.present, e.interval});
    }
    /// The sample's frames and registers become (file offset, path) pairs through the mappings of
    /// the thread's process, or of the kernel for kernel frames, as of the sample's time.
    void on_thread_backtrace(const visit_t& v, backtrace_event_t& e)
    {
        auto& entry = tracker_.get_or_create_task(v.timestamp, e.task.pid, e.task.pid_valid, e.task.tid);
        entry.referenced = true;
        auto& referenced = tracker_.referenced_paths();
        resolve_call_chain(e.call_chain, entry, tracker_.idle_thread(), referenced, chain_);
        resolve_registers(e.registers, entry, referenced, registers_);
        sink_.raise_latest_event_time(v.timestamp);
        sink_.backtrace_streams().write_sample(v.timestamp, e.cpu, entry.utid, static_cast<std::uint32_t>(e.kind),
                                               e.switch_state, chain_, registers_, e.values);
        if (spare_chains_ != nullptr) {
            spare_chains_->give_back(e.call_chain);
        }
    }

    /// Idle changes reach the idle consumers before the idle record is written.
    void on_idle(const visit_t& v, idle_event_t& e)
    {
        sink_.raise_latest_event_time(v.timestamp);
        sink_.notify_idle(v.timestamp, e.core, e.state);
        sink_.write_idle_record(v.timestamp, e.core, e.state);
    }

    /// The task switched in is resolved; the context-switch consumers hear of it before the
    /// scheduler record is written.
    void on_thread_context_switch(const visit_t& v, thread_context_switch_event_t<task_id_t>& e)
    {
        const unique_thread_id_t utid = resolve(v.timestamp, e.task);
        sink_.raise_latest_event_time(v.timestamp);
        // A thread running again ends the off-CPU time of the sample it left behind.
        if (sink_.holds_backtraces()) {
            sink_.backtrace_streams().release_held_sample(v.timestamp, utid);
        }
        sink_.notify_context_switch(v.timestamp, e.cpu, utid, e.preempted);
        sink_.write_context_switch_record(v.timestamp, e.cpu, utid, e.preempted);
    }

    /// The thread is not marked: only a thread that wrote records before gets an exit record.
    /// The idle task (tid 0) never exits.
    void on_thread_exit(const visit_t& v, thread_exit_event_t<task_id_t>& e)
    {
        auto& entry = tracker_.get_or_create_task(v.timestamp, e.task.pid, e.task.pid_valid, e.task.tid);
        entry.advance_last_seen(v.timestamp);
        if (entry.utid == unique_thread_id_t::idle) {
            // The idle task never ends: an exit naming tid 0 is a task the recording cannot see.
            return;
        }
        entry.exit_time = v.timestamp;
        if (entry.referenced) {
            sink_.write_thread_exit(v.timestamp, entry.utid);
        }
    }

    // The thread and process model: the tracker applies each kind whole.
    void on_thread_fork(const visit_t& v, thread_fork_event_t<task_id_t>& e)
    {
        tracker_.apply_fork(v.timestamp, e.parent, e.child);
    }

    void on_thread_linux_maps(const visit_t& v, thread_linux_maps_event_t<task_id_t>& e)
    {
        tracker_.apply_thread_linux_maps(v.timestamp, e.task, e.maps, maps_parser_);
    }

    void on_thread_mmap(const visit_t& v, thread_mmap_event_t<task_id_t>& e)
    {
        tracker_.apply_thread_mmap(v.timestamp, e.task, e.page_offset, e.address, e.length, std::move(e.path));
    }

    void on_thread_properties(const visit_t& v, thread_properties_event_t<task_id_t>& e)
    {
        tracker_.apply_thread_properties(v.timestamp, e.parent, e.task, std::move(e.name), std::move(e.executable_path),
                                         e.maps, maps_parser_);
    }

    void on_thread_rename(const visit_t& v, thread_rename_event_t<task_id_t>& e)
    {
        tracker_.apply_thread_rename(v.timestamp, e.task, std::move(e.name), e.exec);
    }

    void on_warning(const visit_t&, warning_event_t<void>& e) { sink_.warnings().add(to_warning(std::move(e))); }

    /// The task is resolved, so its thread counts as referenced, but the warning does not name it.
    void on_task_warning(const visit_t& v, warning_event_t<std::optional<task_id_t>>& e)
    {
        resolve(v.timestamp, e.task);
        sink_.warnings().add(to_warning(std::move(e)));
    }

private:
    /// The thread of the task at time t, marked as referenced.
    unique_thread_id_t resolve(std::int64_t t, const task_id_t& task)
    {
        auto& entry = tracker_.get_or_create_task(t, task.pid, task.pid_valid, task.tid);
        entry.referenced = true;
        return entry.utid;
    }

    /// Without a task, the record belongs to the whole system.
    unique_thread_id_t resolve(std::int64_t t, const std::optional<task_id_t>& task)
    {
        return task ? resolve(t, *task) : unique_thread_id_t::system_wide;
    }

    /// The utid of the process of the task's thread at time t (the thread's own without a known
    /// process; idle and all ones as they are).
    std::uint64_t process_utid(std::int64_t t, const task_id_t& task)
    {
        const unique_thread_id_t utid = resolve(t, task);
        if (utid == unique_thread_id_t::idle || utid == unique_thread_id_t::system_wide) {
            return static_cast<std::uint64_t>(utid);
        }
        const auto& entry = tracker_.thread_of(utid);
        return static_cast<std::uint64_t>(entry.process_thread != nullptr ? entry.process_thread->utid : entry.utid);
    }

    std::uint64_t process_utid(std::int64_t t, const std::optional<task_id_t>& task)
    {
        return task ? process_utid(t, *task) : static_cast<std::uint64_t>(unique_thread_id_t::system_wide);
    }

    /// Channel numbers travel unsigned but are written signed: the outermost nested level is the
    /// lowest 32-bit number.
    static std::int32_t channel_number(std::uint32_t channel) noexcept { return static_cast<std::int32_t>(channel); }

    PathPool& paths_;
    Tracker& tracker_;
    Sink& sink_;
    call_chain_buffers_t* spare_chains_;
    linux_maps_parser_t maps_parser_;
    // The resolved frames and registers of the sample at hand: one pair of buffers for all samples.
    std::vector<analysis::db::write::resolved_frame_t> chain_;
    analysis::db::write::resolved_register_set_t registers_;
};

}
