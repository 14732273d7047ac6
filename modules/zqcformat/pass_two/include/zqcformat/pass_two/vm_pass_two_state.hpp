#pragma once

#include "captures/zqcformat_progress_step.hpp"
#include "data-source/perf/perf_attr_table.hpp"
#include "zqcformat/capture/data_mapping_set.hpp"
#include "zqcformat/capture/detail/capture_xml_properties.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/external/pass_two_sink.hpp"
#include "zqcformat/external/trace_channel_services.hpp"
#include "zqcformat/pass_one/perf_aux_tracker.hpp"
#include "zqcformat/pass_one/timestamp_mapper.hpp"
#include "zqcformat/pass_two/atrace_counter_key_mapper.hpp"
#include "zqcformat/pass_two/atrace_tracepoint_processor.hpp"
#include "data-source/ftrace/tracepoint_format_registry.hpp"
#include "zqcformat/pass_two/frame_source.hpp"
#include "zqcformat/pass_two/pass_two_event_queue.hpp"

#include "core/cancellation_predicate.hpp"
#include "core/progress_monitor.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace corvane::zqcformat::capture::detail {
class cpufreq_counter_series_mapper_t;
class tracepoint_counter_series_mapper_t;
}

namespace corvane::zqcformat::pass_two {

class kernel_tracepoint_processor_t;
class perf_record_dispatcher_t;
class spe_data_processor_t;

/// What the replay of the host machine works on. The references outlive the replay; the sources
/// are consumed by it.
struct vm_pass_two_state_t {
    vm_pass_two_state_t(progress_monitor_t<capture::zqcformat_progress_step_t>& progress_monitor,
                        const cancellation_predicate_t& cancellation,
                        capture::data_mapping_set_t& data_file_set,
                        const capture::detail::capture_xml_properties_t& capture_properties,
                        const ds::perf::perf_attr_table_t& perf_attributes,
                        const state::perf_aux_tracker_t::per_cpu_t<state::aux_range_entry_t>& spe_aux_ranges,
                        const state::timestamp_mapper_t& timestamp_mapper,
                        pass_two_event_queue_t& event_queue,
                        db::capture_warnings_t& warnings)
        : progress(progress_monitor), cancelled(cancellation), data_files(data_file_set),
          properties(capture_properties), attributes(perf_attributes), aux_ranges(spe_aux_ranges),
          mapper(timestamp_mapper), queue(event_queue), enqueuer(timestamp_mapper, event_queue, warnings)
    {
    }

    vm_pass_two_state_t(const vm_pass_two_state_t&) = delete;
    vm_pass_two_state_t& operator=(const vm_pass_two_state_t&) = delete;

    progress_monitor_t<capture::zqcformat_progress_step_t>& progress;
    const cancellation_predicate_t& cancelled;
    capture::data_mapping_set_t& data_files;
    /// The comm records of old daemons are read by the capture's protocol version.
    const capture::detail::capture_xml_properties_t& properties;
    /// Pass one's attribute table, against which legacy key records are checked again.
    const ds::perf::perf_attr_table_t& attributes;
    /// The AUX ranges of every CPU that recorded SPE data.
    const state::perf_aux_tracker_t::per_cpu_t<state::aux_range_entry_t>& aux_ranges;
    const state::timestamp_mapper_t& mapper;
    pass_two_event_queue_t& queue;
    pass_two_enqueuer_t enqueuer;
    /// The keys of the trace marker counters, for the counter metadata after the replay.
    atrace_counter_key_mapper_t atrace_counters;
    /// Turns the machine's trace markers into events; the kernel tracepoint processor hands it
    /// the text of every "print" record.
    atrace_tracepoint_processor_t atrace{enqueuer, atrace_counters};

    /// Decodes the machine's perf records; set by whoever builds the state, as it needs pass one's
    /// perf state and the enqueuer above. Perf records replayed without it are the assertion
    /// failure "state.perf_records != nullptr".
    perf_record_dispatcher_t* perf_records = nullptr;
    /// Releases the SPE records of every CPU with AUX ranges; set by whoever builds the state when
    /// the machine has any.
    spe_data_processor_t* spe = nullptr;
    /// The capture counters bound to tracepoints, and the frequency counter of each CPU; set by
    /// whoever builds the state, from the capture properties.
    const capture::detail::tracepoint_counter_series_mapper_t* tracepoint_counters = nullptr;
    const capture::detail::cpufreq_counter_series_mapper_t* cpu_frequencies = nullptr;
    /// Turns the machine's kernel tracepoint records into events; set with the mappers above.
    kernel_tracepoint_processor_t* tracepoints = nullptr;

    /// The machine's tracepoint and ftrace header formats of pass one, which the channel handlers
    /// are built with; set by whoever builds the state.
    const ds::ftrace::tracepoint_format_registry_t* tracepoint_formats = nullptr;

    /// What the machine's GPU instrumentation and neural-network channels share (the OpenCL
    /// generator, the timeline uid counters), and the sink they report into; set by whoever builds
    /// the state (`attach_gpu_channels`).
    external::external_machine_state_t<external::pass_two_sink_t>* gpu_machine = nullptr;
    external::pass_two_sink_t* channel_sink = nullptr;
    /// The machine's tracepoint processing for the kernel trace and annotation channels; set by
    /// whoever builds the state.
    external::trace_channel_services_t* trace_services = nullptr;

    /// Set by the replay while a frame piece is replayed when nothing else will be pushed before
    /// a flush up to this time follows the piece: counter readings of the piece that lie in order
    /// up to it may go to the consumer at once instead of through the queue.
    std::optional<std::int64_t> hand_on_limit;
    /// Where a counter block's readings gather before they are handed on, reused.
    std::vector<timed_counter_event_t> counter_run;
    /// Where the run's stretches of one time, core and thread begin; as large as counter_run, reused.
    std::vector<std::size_t> counter_stretch_starts;

    /// The replay order: the frame index first, then the channels.
    std::vector<frame_source_t> sources;
    /// The pieces to replay, for progress.
    std::uint64_t total = 0;

    /// When the machine has a GPU timeline generator: turns its pending commands into timeline
    /// jobs. Called once, after the last GPU instrumentation channel of the machine, then cleared.
    std::function<void()> flush_gpu_timeline;
    /// The consumer's end-of-stream steps, at the largest time it has seen: open annotations are
    /// closed, pending backtrace samples and counter values written.
    std::function<void()> end_of_stream;
};

}
