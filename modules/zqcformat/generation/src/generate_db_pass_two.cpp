/*
 * Replays an indexed capture in a second pass and writes the result into the db folder under the
 * given root. Frames from the data files and the external channels go through the decoders held in
 * one shared state, which put events on a queue; the queue feeds the machine's consumer, which
 * writes to the database streams. The consumer works inline or on a thread of its own, so the
 * replay has to wait for it before it touches the sink or the tracker. Once the replay has ended,
 * complete or cancelled, the folder's metadata is put together from both passes and the streams
 * are closed.
 */
#include "zqcformat/generation/generate_db_pass_two.hpp"

#include "analysis/db/write/capture_db_root.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"
#include "zqcformat/generation/db_folder_metadata.hpp"
#include "zqcformat/generation/metric_inputs.hpp"
#include "zqcformat/external/external_machine_state.hpp"
#include "zqcformat/pass_two/enqueuer_channel_sink.hpp"
#include "zqcformat/pass_two/external_channel_states.hpp"
#include "zqcformat/pass_two/make_db_writer_event_consumer.hpp"
#include "zqcformat/capture/detail/cpufreq_counter_series_mapper.hpp"
#include "zqcformat/capture/detail/tracepoint_counter_series_mapper.hpp"
#include "zqcformat/pass_two/generic_process_model_builder.hpp"
#include "zqcformat/pass_two/kernel_trace_channel_services.hpp"
#include "zqcformat/pass_two/kernel_tracepoint_processor.hpp"
#include "zqcformat/pass_two/perf_record_dispatcher.hpp"
#include "zqcformat/pass_two/process_frames.hpp"
#include "zqcformat/pass_two/spe_data_processor.hpp"
#include "zqcformat/pass_two/threaded_event_consumer.hpp"
#include "zqcformat/pass_two/unique_thread_id_allocator.hpp"

#include "core/filesystem/real_folder.hpp"

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace corvane::zqcformat::capture::detail {
namespace {

namespace fs = boost::filesystem;
namespace write = corvane::analysis::db::write;

/// Creates the db folder; false when its path is taken by something that is no folder of its
/// own (a link to a folder elsewhere is never written through).
bool create_db_folder(const fs::path& db)
{
    // The error code form keeps an existing folder from being an error. Where creation fails and
    // no folder is there, as with a plain file at the path, the code throws. A link to a folder
    // gets past that test, because is_directory follows links, and is left to is_real_folder.
    boost::system::error_code ec;
    const bool created = fs::create_directory(db, ec);
    if (ec && !fs::is_directory(db)) {
        throw fs::filesystem_error("Cannot create the database folder", db, ec);
    }
    return created || filesystem::is_real_folder(db);
}

/// Every CPU of the host machine with AUX ranges, with its AUX positions (none when it has no
/// position entries).
void add_spe_cpus(pass_two::spe_data_processor_t& spe, const perfprotocol::detail::pass_one_results_t& pass_one)
{
    // Key 0 is the host machine, here and in the other lookups by machine in run.
    const auto ranges = pass_one.aux_ranges.find(0);
    if (ranges == pass_one.aux_ranges.end()) {
        return;
    }
    const auto positions = pass_one.aux_positions.find(0);
    for (const auto& [cpu, cpu_ranges] : ranges->second) {
        std::vector<pass_two::spe_aux_position_t> cpu_positions;
        // A CPU without position entries is still added, with an empty list, so its ranges are not
        // lost. The end test has to come first, as positions may not be dereferenced when the host
        // has no entry at all.
        if (positions != pass_one.aux_positions.end()) {
            if (const auto it = positions->second.find(cpu); it != positions->second.end()) {
                cpu_positions.reserve(it->second.size());
                for (const auto& entry : it->second) {
                    cpu_positions.push_back({static_cast<std::int64_t>(entry.timestamp), entry.aux_pos, entry.flags});
                }
            }
        }
        spe.add_cpu(cpu, cpu_ranges, std::move(cpu_positions));
    }
}

}

// Returns failed_to_create_db_directory before anything is written, cancelled when the replay was
// stopped, and success otherwise; other failures leave as exceptions. The objects below are locals
// that point to one another, so their order of declaration is also their order of lifetime.
analysis_result_t generate_db_pass_two_t::run(const fs::path& root,
                                              std::string_view /*tool_name*/,
                                              progress_monitor_t<zqcformat_progress_step_t>& progress,
                                              const cancellation_predicate_t& cancelled,
                                              const capture_xml_properties_t& properties,
                                              vm_spe_target_description_mapper_t& spe_targets,
                                              data_mapping_set_t& data_files,
                                              perfprotocol::detail::pass_one_results_t& pass_one,
                                              const cpu_device_table_t& devices,
                                              const pass_two::create_external_channel_state_t& create_channel_state,
                                              std::optional<corvane::analysis::db::kernel_symbols_metadata_t>* kernel_symbols,
                                              pass_two_threads_t threads)
{
    const fs::path db = root / "db";
    progress.update_step(zqcformat_progress_step_t::index_database_setup, 0, 0);
    if (!create_db_folder(db)) {
        return analysis_result_t::failed_to_create_db_directory;
    }
    std::unique_ptr<write::capture_db_root_t> db_root = write::create_capture_db_root(db);
    // The machine gets these three by reference and works on them during the replay; the metadata
    // and the process model read them afterwards, so they are declared before it.
    write::executable_path_pool_t paths;
    std::unordered_set<executable_path_id_t> referenced_paths;
    pass_two::unique_thread_id_allocator_t uids;
    const bool switch_tracking = pass_one.record.application_mode_vms.count(0) != 0;
    std::unique_ptr<zqcformat::db::host_pass_two_machine_t> machine = zqcformat::db::make_db_writer_event_consumer(
        {*db_root, properties, pass_one.host.trackers.kallsyms.modules(), paths, referenced_paths, uids,
         &pass_one.host.perf_state.attributes, switch_tracking});
    // Where it pays, the consumer side writes on a thread of its own while the replay decodes the
    // next frames; the replay's queue then hands on to it. Declared after the machine, so the
    // thread stops before what it writes goes.
    using threaded_consumer_t = pass_two::threaded_event_consumer_t<zqcformat::db::host_pass_two_machine_t::consumer_t>;
    using threaded_queue_t = pass_two::sorted_event_queue_t<threaded_consumer_t>;
    // Each of these is built on the one before it: threaded_queue on threaded, and queue on
    // threaded_queue. Destruction runs the other way, so no queue outlives what it hands on to.
    std::unique_ptr<threaded_consumer_t> threaded;
    std::unique_ptr<threaded_queue_t> threaded_queue;
    std::unique_ptr<pass_two::pass_two_event_queue_t> queue;
    // The choice weighs the caller's thread setting against the size of the capture and the CPUs
    // at hand. hardware_concurrency may return 0 when the count is unknown.
    if (runs_consumer_thread(threads, pass_one.record.block_counter_values, pass_one.perf_record_count,
                             std::thread::hardware_concurrency())) {
        try {
            threaded = std::make_unique<threaded_consumer_t>(machine->consumer, machine->spare_chains);
        } catch (const std::system_error&) {
            // No thread to be had: the replay writes as it goes, on this one.
        }
    }
    // The pointer is tested, not the earlier decision, so a thread that could not be started ends
    // up on the direct path as well. Either way the replay sees the same queue interface.
    if (threaded != nullptr) {
        threaded_queue = std::make_unique<threaded_queue_t>(*threaded);
        queue = std::make_unique<pass_two::pass_two_event_queue_adapter_t<threaded_queue_t>>(*threaded_queue);
    } else {
        queue = std::make_unique<pass_two::pass_two_event_queue_adapter_t<zqcformat::db::host_pass_two_machine_t::queue_t>>(
            machine->queue);
    }
    // What the consumer holds may be used here once it has caught up.
    const auto catch_up = [&threaded] {
        // Without a consumer thread there is nothing to wait for, as events are written on this
        // thread.
        if (threaded != nullptr) {
            threaded->drain();
        }
    };
    // With a consumer thread the replay takes its definitions from the producer side, so that it
    // does not reach into the sink's counter streams while the other thread is writing to them.
    auto& counter_definitions = threaded != nullptr ? threaded->producer_definitions()
                                                    : machine->sink.counter_streams().dynamic_counter_definitions();

    pass_two::vm_pass_two_state_t state(progress, cancelled, data_files, properties,
                                        pass_one.host.perf_state.attributes, pass_one.aux_ranges,
                                        *pass_one.timestamp_mapper, *queue, machine->sink.warnings());
    // State and dispatcher need each other: the dispatcher is built with the state's enqueuer, and
    // the state then gets a pointer back. The state therefore comes first, and the pointers it
    // lacks are set before process_frames runs.
    pass_two::perf_record_dispatcher_t perf_records(pass_one.host.perf_state, properties.counters, state.enqueuer,
                                                    &machine->spare_chains);
    state.perf_records = &perf_records;

    // Both mappers are built once from the properties and shared by the tracepoint processor and
    // the trace services, so the two map counters alike.
    const tracepoint_counter_series_mapper_t tracepoint_counters(properties);
    const cpufreq_counter_series_mapper_t cpu_frequencies = cpufreq_counter_series_mapper_t::build(properties);
    state.tracepoint_counters = &tracepoint_counters;
    state.cpu_frequencies = &cpu_frequencies;
    const state::kernel_version_t& kernel = pass_one.host.perf_state.kernel_version;
    // With the kernel's own context-switch records in an application-mode capture, sched_switch
    // samples would switch every thread twice.
    const bool use_sched_switch = !(switch_tracking && pass_one.host.perf_state.attributes.any_context_switch);
    // The callback passes trace markers on to the state's atrace handling, with pid_valid telling
    // whether the pid may be used.
    pass_two::kernel_tracepoint_processor_t tracepoints(
        {state.enqueuer, properties.counters, tracepoint_counters, cpu_frequencies, counter_definitions,
         [&state](auto t, std::uint32_t pid, bool pid_valid, std::uint32_t tid,
                  std::string_view marker) { state.atrace.process(t, pid, pid_valid, tid, marker); }},
        pass_two::kernel_state_layout(kernel.known, kernel.major, kernel.minor), use_sched_switch);
    state.tracepoints = &tracepoints;
    pass_two::kernel_trace_channel_services_t trace_services(
        {tracepoints, state.atrace, tracepoint_counters, cpu_frequencies, counter_definitions});
    state.trace_services = &trace_services;
    // The dispatcher was built before these objects existed, so its own state is completed here,
    // ahead of the first frame.
    perf_records.state().tracepoint_formats = &pass_one.host.tracepoint_formats;
    perf_records.state().tracepoints = &tracepoints;
    perf_records.state().tracepoint_counters = &tracepoint_counters;
    // Used when the host has no SPE AUX pieces. Being static, it outlives the loader, whatever the
    // loader keeps of it.
    static const pass_two::aux_data_loader_t::pieces_t no_pieces;
    const auto host_pieces = pass_one.spe_aux_pieces.find(0);
    pass_two::aux_data_loader_t aux_loader(data_files,
                                           host_pieces != pass_one.spe_aux_pieces.end() ? host_pieces->second : no_pieces);
    pass_two::spe_data_processor_t spe(*queue, *pass_one.timestamp_mapper, aux_loader);
    add_spe_cpus(spe, pass_one);
    // State and dispatcher share this one processor, so SPE data reached through either meets the
    // same per-CPU ranges and positions.
    state.spe = &spe;
    perf_records.state().spe = &spe;
    perf_records.state().spe_targets = &spe_targets;

    state.tracepoint_formats = &pass_one.host.tracepoint_formats;
    // The GPU channels' timeline definitions go straight into the timeline streams.
    external::external_machine_state_t<external::pass_two_sink_t> gpu_machine(properties);
    // This callback writes to the sink directly and not through the queue, so nothing orders it
    // against events still waiting there. The wait at the start of end_of_stream does that for the
    // definitions written at the end.
    pass_two::enqueuer_channel_sink_t channel_sink(
        state.enqueuer, [&machine](std::uint32_t view_uid, std::uint64_t task_key,
                                   const write::timeline_record_t& record) {
            machine->sink.write_timeline_definition(view_uid, task_key, record);
        });
    pass_two::attach_gpu_channels(state, gpu_machine, channel_sink);
    // Open annotations, held off-CPU samples and held counter values end at the capture's last
    // time; the channels' timeline definitions follow every event.
    state.end_of_stream = [&machine, &channel_sink, &catch_up] {
        // Events still held by the consumer have to be written first; otherwise the sink would end
        // its open items too early, and two threads would use it at once.
        catch_up();
        machine->sink.end_of_stream();
        channel_sink.write_definitions();
    };
    // The sources are added last, because the channel sources are made from the state and need it
    // fully wired. They join pass one's frame entries with the sorted external index.
    pass_two::add_frame_sources(state, pass_one.entries,
                                pass_two::make_channel_sources(pass_one.sorted_external_index, state, create_channel_state));
    bool completed = false;
    try {
        completed = pass_two::process_frames(state);
    } catch (...) {
        // What the consumer had still to write came before the replay's failure: its own
        // exception, if it has one, is the one a single thread would have met first.
        catch_up();
        throw;
    }
    // Everything below reads what the consumer has written, such as the tracker, the warnings and
    // the referenced paths. The wait is needed after a cancelled replay too.
    catch_up();

    const corvane::analysis::model::generic_process_model_t model =
        build_generic_process_model(machine->tracker, uids);
    // Many of these fields are plain pointers to locals or to the caller's objects, which have to
    // stay alive until write_db_folder_metadata returns.
    db_folder_metadata_t metadata;
    metadata.db_folder = db;
    metadata.cluster_names = &properties.cluster_names;
    metadata.devices = &devices;
    metadata.paths = &paths;
    metadata.referenced_paths = &referenced_paths;
    metadata.process_model = &model;
    metadata.kernel_symbols = pass_one.host.trackers.kallsyms.symbols();
    metadata.setup_warnings = &properties.other_warnings;
    metadata.capture_warnings = machine->sink.warnings().entries();
    metadata.timesync = state::make_timesync_info(*pass_one.timestamp_mapper);
    metadata.application_mode_vms = &pass_one.record.application_mode_vms;
    metadata.target_name = properties.target_name;
    metadata.clocks = pass_one.record.clocks;
    metadata.attributes = &pass_one.record.attributes;
    metadata.metadata_entries = &pass_one.record.metadata;
    // The counter inputs are built from parts of metrics, and the metadata points to the counter
    // inputs, so both are kept as named locals.
    const metric_inputs_t metrics = make_metric_inputs(pass_one.host.perf_state);
    const write::db_counter_metadata_inputs_t counters{properties.counters, metrics.attributes, metrics.metric_events,
                                                       machine->sink.counter_streams(), state.atrace_counters.names()};
    metadata.counter_metadata = &counters;
    metadata.spe_targets = &spe_targets;
    write_db_folder_metadata(
        metadata,
        [&] {
            // The sink was built over the database root, so it lets go of its streams before the
            // root is closed. As a callback, this runs at the point the metadata writer picks.
            machine->sink.release_streams();
            db_root->close();
        },
        completed);
    // Tested only after the metadata is written: a cancelled run also closes its streams and
    // leaves a folder, written with completed as false.
    if (!completed) {
        return analysis_result_t::cancelled;
    }
    // Null means the caller does not want the symbols. A cancelled run has returned by now and
    // leaves the caller's optional as it was.
    if (kernel_symbols != nullptr) {
        *kernel_symbols = write::kernel_symbols_read_back(pass_one.host.trackers.kallsyms.symbols());
    }
    // The run reports its own end; a run that stops early leaves that to the monitor's release.
    progress.update_step(zqcformat_progress_step_t::done, 0, 0);
    return analysis_result_t::success;
}

}
