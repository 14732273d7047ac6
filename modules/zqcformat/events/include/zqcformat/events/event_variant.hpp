#pragma once

#include "zqcformat/events/annotation_events.hpp"
#include "zqcformat/events/cam_events.hpp"
#include "zqcformat/events/counter_events.hpp"
#include "zqcformat/events/event_kind_index.hpp"
#include "zqcformat/events/queued_spe_record_codec.hpp"
#include "zqcformat/events/spe_record_event.hpp"
#include "zqcformat/events/task_id.hpp"
#include "zqcformat/events/thread_events.hpp"
#include "zqcformat/events/warning_event.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace corvane::zqcformat::pass_two {

/// The 30 kinds of pass-two events in their fixed index order. Each alternative owns its payload on
/// the heap, so an event is one pointer and an index whatever its kind, and moving it moves the
/// pointer. The register set of backtrace samples is a parameter because its type belongs to the
/// perf data source, which sits above this library.
template <class Registers>
using basic_event_variant_t = std::variant<
    std::unique_ptr<activity_stop_event_t<task_id_t>>,
    std::unique_ptr<activity_switch_event_t<task_id_t>>,
    std::unique_ptr<annotation_bookmark_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_name_channel_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_name_group_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_async_begin_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_async_end_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_flame_push_event_t<task_id_t>>,
    std::unique_ptr<annotation_text_flame_pop_event_t<task_id_t>>,
    std::unique_ptr<annotation_visual_event_t<task_id_t>>,
    std::unique_ptr<cam_job_dependencies_event_t<task_id_t>>,
    std::unique_ptr<cam_job_event_t<task_id_t>>,
    std::unique_ptr<cam_job_start_event_t<task_id_t>>,
    std::unique_ptr<cam_job_stop_event_t<task_id_t>>,
    std::unique_ptr<cam_track_definition_event_t<task_id_t>>,
    std::unique_ptr<cam_view_definition_event_t<task_id_t>>,
    std::unique_ptr<counter_event_t<task_id_t>>,
    std::unique_ptr<idle_event_t>,
    std::unique_ptr<spe_record_event_t<task_id_t, std::uint64_t>>,
    std::unique_ptr<thread_backtrace_event_t<task_id_t, Registers>>,
    std::unique_ptr<thread_context_switch_event_t<task_id_t>>,
    std::unique_ptr<thread_exit_event_t<task_id_t>>,
    std::unique_ptr<thread_fork_event_t<task_id_t>>,
    std::unique_ptr<thread_linux_maps_event_t<task_id_t>>,
    std::unique_ptr<thread_mmap_event_t<task_id_t>>,
    std::unique_ptr<thread_properties_event_t<task_id_t>>,
    std::unique_ptr<thread_rename_event_t<task_id_t>>,
    std::unique_ptr<warning_event_t<void>>,
    std::unique_ptr<warning_event_t<std::optional<task_id_t>>>>;

}
