/*
 * Fills in fixed example values and hands them to the db::write writers, so that one folder ends
 * up with a small metadata set. Each helper builds its document, model or list locally and passes
 * it on with the folder; write_sample_metadata creates that folder, then calls the helpers in
 * turn. They share no mutable state, but their numbers must agree: the cores of sample_cpus go to
 * both the device list and the summary, duration goes to several writers, and the metric refers to
 * the cycles counter by key.
 */
#include "sample_metadata_writer.hpp"

#include "analysis/db/write/applications_metadata_writer.hpp"
#include "analysis/db/write/application_mode.hpp"
#include "analysis/db/write/counter_elements_writer.hpp"
#include "analysis/db/write/counters_metadata_writer.hpp"
#include "analysis/db/write/device_metadata_writer.hpp"
#include "analysis/db/write/executable_paths_metadata_writer.hpp"
#include "analysis/db/write/kernel_symbols_metadata_writer.hpp"
#include "analysis/db/write/save_metadata_document.hpp"
#include "analysis/db/write/state_metadata_writer.hpp"
#include "analysis/db/write/virtual_machines_metadata_writer.hpp"
#include "analysis/db/write/warnings_metadata_writer.hpp"
#include "analysis/write_summary_txt.hpp"

#include <boost/filesystem/operations.hpp>
#include <tinyxml2.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::analysis::tools {
namespace {

using db::write::device_cpu_entry_t;
using db::write::device_machines_t;
using model::generic_process_model_t;

// End of the sampled span, shared by the thread, machine, state and summary data. Thread times
// below stay within it: RenderThread ends at 2'400'000'000, which is 100'000'000 earlier.
constexpr std::int64_t duration = 2'500'000'000;

device_cpu_entry_t cpu(cluster_no_t cluster, const char* name, std::uint32_t cpuid, std::uint32_t id)
{
    device_cpu_entry_t entry;
    entry.cluster = cluster;
    entry.name = name;
    entry.cpuid = cpuid;
    // Repeats the id and cluster from the arguments: cpu(1, "Faldron-Kite", 0xd7d30, 2) yields {2,
    // 1, 2, 0}. The remainder equals the id only while ids stay below 4.
    entry.topology = zqcformat::state::cpu_topology_t{id, cluster, id % 4, 0};
    return entry;
}

/// Two little and two big cores on the primary machine.
device_machines_t sample_cpus()
{
    // The outer key is the machine. Each inner key repeats the id given last to cpu(), and each
    // cluster, given first, has its name in the map in write_devices.
    return {{0,
             {{0, cpu(0, "Faldron-Finch", 0xd7c09, 0)},
              {1, cpu(0, "Faldron-Finch", 0xd7c09, 1)},
              {2, cpu(1, "Faldron-Kite", 0xd7d30, 2)},
              {3, cpu(1, "Faldron-Kite", 0xd7d30, 3)}}}};
}

void write_devices(const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    // The document owns its elements, so root is valid only as long as document and is not deleted
    // here.
    auto* const root = document.NewElement("devices");
    document.InsertEndChild(root);
    db::write::write_device_metadata(*root, {{0, "LITTLE"}, {1, "big"}}, sample_cpus());
    db::write::save_metadata_document(document, db_folder, "devices.xml");
}

counter_record_t cycles_counter()
{
    counter_record_t counter;
    auto& shown = counter.common.basic_properties;
    shown.title = "Clock";
    shown.name = "Cycles";
    shown.description = "CPU cycles";
    shown.units = "cycles";
    shown.device_type = {basic_device_type_t::cpu, "Faldron-Finch"};
    shown.core_count = 4;
    counter.common.counter_name = "QELT_Faldron-Finch_cnt0";
    counter.common.event_code = 0x11;
    counter.common.mode = counter_mode_t::per_core;
    // write_counters repeats this key, for this counter's element and for the metric's cycles
    // event; change them together, and likewise the event code 0x11.
    counter.key = 5;
    // Not available in live sessions: the file must say so rather than fall back to the default.
    counter.is_available_live = false;
    return counter;
}

// Adds the elements to root one after the other. The last call is the only one given the folder,
// so the document has to be filled before it.
void write_counters(const boost::filesystem::path& db_folder)
{
    tinyxml2::XMLDocument document;
    auto* const root = document.NewElement("counters");
    document.InsertEndChild(root);

    counter_record_t ipc;
    ipc.common.basic_properties.title = "Metrics";
    ipc.common.basic_properties.name = "Instructions per cycle";
    ipc.common.basic_properties.multiplier = 0.001;
    ipc.common.counter_name = "QELT_Faldron-Finch_ipc";
    ipc.common.metric = true;
    db::metric_sampling_t sampling;
    sampling.key = 9;
    // Names one of the entries in events: 5 belongs to code 0x11, the cycles event. The metric's
    // own key, 9, differs from both event keys.
    sampling.sampling_event_key = 5;
    sampling.sample_period = 1'000'000;
    sampling.events = {{0x11, {5, db::metric_event_type_t::cycles}}, {0x08, {6, db::metric_event_type_t::plain}}};
    db::write::write_metric_element(*root, ipc, sampling);

    db::write::write_static_counter_element(*root, cycles_counter(), 5, 3);

    base_counter_t annotation;
    annotation.title = "Frames";
    annotation.name = "Frame time";
    annotation.units = "ms";
    annotation.counter_class = counter_class_t::absolute;
    db::write::write_userspace_annotation_counter_element(*root, annotation, 12, 0);

    static constexpr char atrace_name[] = "atrace gfx";
    // sizeof counts the closing NUL, so 11 - 1 gives the 10 characters of the text. This needs the
    // name to be an array; a pointer would give its own size.
    db::write::write_atrace_counter_element(*root, atrace_name, sizeof atrace_name - 1, 14, 0);

    spe_target_description_t spe;
    spe.name = "qelt_spe_v1";
    spe.counters[0] = {0, spe_counter_packet_description_t::type_t::latency, "Total latency", "", "cycles"};
    spe.events[1] = {};
    spe.events[1].bit = 1;
    spe.events[1].name = "Retired";
    spe.events[1].ratio_label = "Retired ratio";
    spe.events[1].set_label = "Retired";
    spe.events[1].clear_label = "Not retired";
    // Holds the address of spe, which therefore has to outlive the write below.
    const zqcformat::capture::detail::spe_target_description_mapping_t mapping = {{&spe, {{0, 0}, {0, 1}}}};
    db::write::write_counters_metadata(document, mapping, db_folder);
}

void write_executable_paths(const boost::filesystem::path& db_folder)
{
    db::write::executable_path_pool_t pool;
    const auto app = pool.intern("/system/bin/app_process64");
    const auto libc = pool.intern("/apex/com.android.runtime/lib64/bionic/libc.so");
    // This id is not kept: the pool holds four paths, while the list below names three of them and
    // the kernel's constant id.
    pool.intern("/vendor/lib64/libunused.so");
    const auto game = pool.intern("/data/app/com.example.game/lib/aarch64/libgame.so");
    db::write::write_executable_paths_metadata(pool, {executable_path_id_t::kernel, app, libc, game}, db_folder);
}

// Process and thread uids come from one rising row, 1 to 7, so no number serves both kinds; the
// idle thread uses a constant instead. A thread names its process by uid, which has to match the
// one given to add_process.
void write_applications(const boost::filesystem::path& db_folder)
{
    generic_process_model_t model;
    model.add_process(unique_process_id_t(1), 0, 0, "[idle]");
    model.add_thread(unique_process_id_t(1), unique_thread_id_t::idle, 0, false, true, false, "swapper",
                     generic_process_model_t::unknown_first_time, generic_process_model_t::alive_at_end);
    model.add_process(unique_process_id_t(2), 0, -1, "[kernel]");
    model.add_thread(unique_process_id_t(2), unique_thread_id_t(3), 17, true, false, false, "kworker/0:1", 0,
                     duration);
    model.add_process(unique_process_id_t(4), 0, 4242, "com.example.game");
    model.add_thread(unique_process_id_t(4), unique_thread_id_t(5), 4242, false, false, false, "main", 1'000'000,
                     generic_process_model_t::alive_at_end);
    model.add_thread(unique_process_id_t(4), unique_thread_id_t(6), 4250, false, false, false, "RenderThread",
                     2'000'000, 2'400'000'000);
    // Never written to the database, so not listed.
    model.add_thread(unique_process_id_t(4), unique_thread_id_t(7), 4251, false, false, true, "Binder:4242_1", 0, 5);
    db::write::write_applications_metadata(model, db_folder);
}

void write_kernel_symbols(const boost::filesystem::path& db_folder)
{
    // Not in address order: jiffies precedes the lower cpu_idle_poll, and the module symbol at the
    // end has the lowest address. An empty first field means the kernel itself.
    const std::vector<db::kernel_symbol_t> symbols = {
        {"", "_stext", 0xffffffc008010000, 'T'},
        {"", "schedule", 0xffffffc008f3a000, 'T'},
        {"", "jiffies", 0xffffffc009800000, 'D'},
        {"", "cpu_idle_poll", 0xffffffc008f40000, 't'},
        {"vosk_kgpu", "vosk_job_submit", 0xffffffc001200000, 't'},
    };
    db::write::write_kernel_symbols_metadata(symbols, db_folder);
}

void write_warnings(const boost::filesystem::path& db_folder)
{
    const db::write::setup_warning_set_t setup = {{"Counters", "Some counters could not be enabled"}};
    const std::vector<warning_t> table = {
        {"Lost samples", warning_category_t::corruption, warning_severity_t::high, "Ring buffer overflowed 3 times"},
        {"Images", warning_category_t::retrieve_image, warning_severity_t::low, "libgame.so has no symbols"},
    };
    db::write::write_warnings_metadata(setup, table, db_folder);
}

}

void write_sample_metadata(const boost::filesystem::path& db_folder)
{
    // Has to precede the writers, which all receive this path. A folder that already exists is no
    // error.
    boost::filesystem::create_directories(db_folder);
    // A capture taken system-wide: no application-mode entries.
    const std::map<std::uint64_t, int> application_mode_entries;

    write_devices(db_folder);
    write_counters(db_folder);
    write_executable_paths(db_folder);
    write_applications(db_folder);
    write_kernel_symbols(db_folder);
    write_warnings(db_folder);
    // The application-mode flags here and in the state call come from the same empty map, so they
    // cannot drift apart.
    db::write::write_virtual_machines_metadata(
        {1'000, 5'000, duration, 6'000},
        db::write::primary_machine_in_application_mode(application_mode_entries), db_folder);
    db::write::write_state_metadata(db_folder, "sample-board", duration,
                                    db::write::has_application_mode(application_mode_entries));
    write_summary_txt(db_folder, duration, sample_cpus(),
                      target_clock_summary_t{1'700'000'000'000'000'000, 86'400'000'000'000, 3'600'000'000'000, 42},
                      {{0, {{"kernel", "6.1.0"}, {"model", "Sample Board"}}}},
                      {{0, 0, "trelvis sample"}, {0, 1, "metadata"}});
}

}
