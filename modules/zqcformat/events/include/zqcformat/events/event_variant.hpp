#pragma once

#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/spe_record_event.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/thread_events.hpp"
#include "zqcformat/events/warning_event.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace corvane::zqcformat::pass_two {

/// The 30 kinds of pass-two events in their fixed index order. The payload is held in place, so
/// queueing an event allocates nothing of its own: the queue's reused buckets are its storage, and
/// moving an event moves only its strings' and vectors' pointers. The register set of backtrace
/// samples is a parameter because its type belongs to the perf data source, which sits above this
/// library.
template <class Registers>
using basic_event_variant_t = std::variant<
    activity_stop_event_t<task_id_t>,
    activity_switch_event_t<task_id_t>,
    annotation_bookmark_event_t<task_id_t>,
    annotation_text_event_t<task_id_t>,
    annotation_text_name_channel_event_t<task_id_t>,
    annotation_text_name_group_event_t<task_id_t>,
    annotation_text_async_begin_event_t<task_id_t>,
    annotation_text_async_end_event_t<task_id_t>,
    annotation_text_flame_push_event_t<task_id_t>,
    annotation_text_flame_pop_event_t<task_id_t>,
    annotation_visual_event_t<task_id_t>,
    cam_job_dependencies_event_t<task_id_t>,
    cam_job_event_t<task_id_t>,
    cam_job_start_event_t<task_id_t>,
    cam_job_stop_event_t<task_id_t>,
    cam_track_definition_event_t<task_id_t>,
    cam_view_definition_event_t<task_id_t>,
    counter_event_t<task_id_t>,
    idle_event_t,
    spe_record_event_t<task_id_t, std::uint64_t>,
    thread_backtrace_event_t<task_id_t, Registers>,
    thread_context_switch_event_t<task_id_t>,
    thread_exit_event_t<task_id_t>,
    thread_fork_event_t<task_id_t>,
    thread_linux_maps_event_t<task_id_t>,
    thread_mmap_event_t<task_id_t>,
    thread_properties_event_t<task_id_t>,
    thread_rename_event_t<task_id_t>,
    warning_event_t<void>,
    warning_event_t<std::optional<task_id_t>>>;

}
